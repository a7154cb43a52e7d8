// The XML layer against pugixml on a generated FDT parameter document of about 1 MB: loadXML
// (UTF-16 in, all checks) beside pugixml's own parse of the same text, and selections.
#include "platform/holder.h"
#include "platform/xml.h"
#include "platform/xml_detail/core.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <malloc.h>

#include <cstdio>
#include <string>

namespace {

// glibc hands blocks of a megabyte or more out as fresh mappings until a free raises its
// threshold, so whichever benchmark came first would pay page faults on every parse. A fixed
// threshold puts the measurement and its limit on the same footing.
const bool fixed_mmap_threshold = mallopt(M_MMAP_THRESHOLD, 32 << 20) != 0 && mallopt(M_TRIM_THRESHOLD, 256 << 20) != 0;

// 40 groups of 100 give 4000 variables with ids 0 to 3999. The expected counts of the selections
// follow from these two constants, but the name v3999 in the single-variable query is a literal
// and must be changed along with them.
constexpr int groups = 40;
constexpr int per_group = 100;

// A parameter document: groups of variables, each with a typed value, about 1 MB.
const std::string& fdt_text()
{
    // Built once, on the first call. Later calls return the same string, so the parsers and the
    // byte counts work on identical text.
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMParameterSchema.xml\" "
                        "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" fdt:dataSetState=\"allDataLoaded\">\n"
                        "  <DtmDevice fdt:tag=\"VKQ terminal\">\n    <ExportedVariables>\n";
        // snprintf cuts at 511 characters without a sign in the result. The longest variable entry
        // stays under 400 bytes, so check this size when the template grows.
        char line[512];
        int id = 0;
        for (int g = 0; g < groups; ++g) {
            std::snprintf(line, sizeof line, "      <fdt:DtmVariables name=\"group%d\">\n", g);
            s += line;
            // id is not reset per group, which keeps each variable name unique: group 39, variable
            // 99 gets 39 * 100 + 99 = 3999.
            for (int v = 0; v < per_group; ++v, ++id) {
                // For id 3 this writes writeAccess 1, number 21 and display 3.5. The degree sign's
                // literal ends before the C because C is a hexadecimal digit and would otherwise
                // be read as part of the \xB0 escape.
                std::snprintf(line, sizeof line,
                              "        <fdt:DtmVariable name=\"v%d\" fdt:descriptor=\"Parameter %d &amp; &quot;more&quot;\" "
                              "fdt:readAccess=\"1\" fdt:writeAccess=\"%d\">\n"
                              "          <fdt:Value><fdt:Variant dataType=\"int\"> <fdt:NumberData number=\"%d\" /></fdt:Variant>"
                              "<fdt:Display string=\"%d.5 \xC2\xB0" "C\"/></fdt:Value>\n"
                              "          <fdt:Unit>Temperatur in Grad</fdt:Unit>\n"
                              "        </fdt:DtmVariable>\n",
                              id, id, id % 2, id * 7, id);
                s += line;
            }
            s += "      </fdt:DtmVariables>\n";
        }
        s += "    </ExportedVariables>\n  </DtmDevice>\n</FDT>\n";
        return s;
    }();
    return text;
}

const platform::unique_bstr& fdt_bstr()
{
    static const platform::unique_bstr text = platform::make_bstr(platform::detail::xml::to_utf16(fdt_text()));
    return text;
}

// The caller owns the returned reference and must release it. The pointer starts as null because
// the creation result is not passed on.
IXMLDOMDocument2* new_document()
{
    IXMLDOMDocument2* doc = nullptr;
    platform::create_xml_object(CLSID_DOMDocument, nullptr, IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc));
    return doc;
}

void BM_pugixml_parse(benchmark::State& state)
{
    // The mallopt calls run when the constant is initialised; this only gives the otherwise
    // unreferenced constant a use.
    benchmark::DoNotOptimize(fixed_mmap_threshold);
    const std::string& text = fdt_text();
    for (auto _ : state) {
        // Declared inside the loop, so each pass starts empty and the tree's destruction is timed
        // too.
        pugi::xml_document doc;
        pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
        benchmark::DoNotOptimize(r.status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_pugixml_parse)->Unit(benchmark::kMillisecond);

void BM_loadXML(benchmark::State& state)
{
    IXMLDOMDocument2* doc = new_document();
    for (auto _ : state) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        doc->loadXML(fdt_bstr().get(), &ok);
        if (!ok)
            state.SkipWithError("document did not load");
    }
    // Counts the UTF-8 size although loadXML reads UTF-16, so that the throughput compares
    // directly with the pugixml parse.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fdt_text().size()));
    doc->Release();
}
BENCHMARK(BM_loadXML)->Unit(benchmark::kMillisecond);

// Loading and the query's conversion to a BSTR happen once, before the loop; only the selection,
// its length and the list's release are timed.
void select_bench(benchmark::State& state, const char16_t* query, LONG expected)
{
    IXMLDOMDocument2* doc = new_document();
    VARIANT_BOOL ok = VARIANT_FALSE;
    doc->loadXML(fdt_bstr().get(), &ok);
    platform::unique_bstr q = platform::make_bstr(query);
    for (auto _ : state) {
        IXMLDOMNodeList* list = nullptr;
        doc->selectNodes(q.get(), &list);
        // Stays 0 when no list comes back, so a failed selection is reported as a wrong count.
        LONG length = 0;
        if (list) {
            list->get_length(&length);
            list->Release();
        }
        if (length != expected)
            state.SkipWithError("unexpected number of nodes");
    }
    doc->Release();
}

void BM_selectNodes_all_variables(benchmark::State& state)
{
    select_bench(state, u"FDT/DtmDevice/ExportedVariables//fdt:DtmVariable", groups * per_group);
}
BENCHMARK(BM_selectNodes_all_variables)->Unit(benchmark::kMillisecond);

void BM_selectNodes_one_by_name(benchmark::State& state)
{
    // v3999 is the last variable in the document and its name is unique, hence one match.
    select_bench(state, u"FDT/DtmDevice/ExportedVariables/fdt:DtmVariables//fdt:DtmVariable[@name = \"v3999\"]", 1);
}
BENCHMARK(BM_selectNodes_one_by_name)->Unit(benchmark::kMillisecond);

void BM_selectNodes_attribute_values(benchmark::State& state)
{
    // Each variable holds one NumberData with one number attribute, so the count is again 4000.
    select_bench(state, u"//fdt:NumberData/@number", groups * per_group);
}
BENCHMARK(BM_selectNodes_attribute_values)->Unit(benchmark::kMillisecond);

void BM_pugixml_xpath_all_variables(benchmark::State& state)
{
    pugi::xml_document doc;
    doc.load_buffer(fdt_text().data(), fdt_text().size());
    // Compiled on each call, as selectNodes compiles its pattern on each call.
    for (auto _ : state) {
        // pugixml compares the prefixed name as plain text, so the fdt prefix needs no namespace
        // declaration here.
        pugi::xpath_query query("FDT/DtmDevice/ExportedVariables//fdt:DtmVariable");
        pugi::xpath_node_set set = query.evaluate_node_set(doc);
        if (set.size() != static_cast<size_t>(groups * per_group))
            state.SkipWithError("unexpected number of nodes");
    }
}
BENCHMARK(BM_pugixml_xpath_all_variables)->Unit(benchmark::kMillisecond);

}  // namespace
