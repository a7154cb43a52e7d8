// Shared pieces of the XML tests of the runtime: a temporary schema tree, owners of the document
// handler that record their reports, and small DOM shortcuts.
#pragma once

#include "xml/koFdtDomHelpers.h"
#include "xml/koFdtXmlHandler.h"

#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace vkq::test::xml {

namespace fs = std::filesystem;

inline platform::unique_bstr bstr(std::u16string_view text) { return platform::make_bstr(text); }
inline platform::unique_bstr bstr(const std::string& text) { return platform::make_bstr(platform::to_utf16(text)); }
inline std::string utf8(BSTR s) { return platform::to_utf8(platform::bstr_view(s)); }

// A folder below the temporary directory, removed with the object.
class temp_tree {
public:
    temp_tree()
    {
        std::string pattern = (fs::temp_directory_path() / "vkq-xml-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_root = pattern;
    }
    ~temp_tree()
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    const fs::path& root() const { return m_root; }
    // Writes a well-formed stub schema file at root/relative (folders made as needed).
    fs::path schema(const std::string& relative) const
    {
        const fs::path p = m_root / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "<Schema name=\"" << p.filename().string() << "\"/>";
        return p;
    }
    // root/relative as a Windows folder text, without a trailing backslash.
    std::string win(const std::string& relative = "") const
    {
        std::string s = relative.empty() ? m_root.string() : (m_root / relative).string();
        for (char& c : s)
            if (c == '/')
                c = '\\';
        return s;
    }
    // The path a search reports for root/relative: the folder text as given, then "\" and names.
    std::string found(const std::string& folder, const std::string& below) const
    {
        std::string s = win(folder) + "\\" + below;
        for (char& c : s)
            if (c == '/')
                c = '\\';
        return s;
    }

private:
    fs::path m_root;
};

// Every file of an owner table, into folder.
inline void write_table(const temp_tree& tree, const std::string& folder, const char* const* table)
{
    for (const char* const* name = table; *name && **name; ++name)
        tree.schema(folder.empty() ? std::string(*name) : folder + "/" + *name);
}

// An owner that keeps its reports; Table is one of the owner tables.
template <const char* const* Table>
class recording_owner : public CkoFDTXMLHandlerImpl<recording_owner<Table>> {
public:
    static const char* const* GetXmlSchemaTable() { return Table; }
    void ReportXmlError(const char* text)
    {
        std::lock_guard lock(m_lock);
        m_reports.emplace_back(text);
    }
    std::vector<std::string> reports() const
    {
        std::lock_guard lock(m_lock);
        return m_reports;
    }
    void clear_reports()
    {
        std::lock_guard lock(m_lock);
        m_reports.clear();
    }
    void set_report_parse_errors(BOOL on) { this->m_reportParseErrors = on; }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_reports;
};

using dtm_owner = recording_owner<kDtmXmlSchemaTable>;
using channel_owner = recording_owner<kChannelXmlSchemaTable>;
using control_owner = recording_owner<kControlXmlSchemaTable>;

// Writes HKLM\key "value0" as a terminated REG_SZ.
inline void set_registry_folder(const char* key, const std::string& folder)
{
    platform::unique_hkey k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k.get(), "value0", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>(folder.size() + 1)),
              ERROR_SUCCESS);
}

// The namespaces a schema cache holds.
inline std::vector<std::string> namespaces_of(IXMLDOMSchemaCollection* cache)
{
    std::vector<std::string> out;
    LONG n = 0;
    if (FAILED(cache->get_length(&n)))
        return out;
    for (LONG i = 0; i < n; ++i) {
        platform::unique_bstr ns;
        if (SUCCEEDED(cache->get_namespaceURI(i, ns.put())))
            out.push_back(utf8(ns.get()));
    }
    return out;
}

// A document parsed without schemas (failing the test when it does not parse).
inline CComPtr<IXMLDOMDocument2> parse(std::u16string_view xml)
{
    CComPtr<IXMLDOMDocument2> doc;
    auto text = bstr(xml);
    EXPECT_TRUE(TryLoadXmlString(text.get(), &doc));
    CComPtr<IXMLDOMElement> root;
    if (doc) {
        EXPECT_EQ(doc->get_documentElement(&root), S_OK) << platform::to_utf8(xml);
    }
    return doc;
}

inline CComPtr<IXMLDOMNode> select(IXMLDOMNode* context, std::u16string_view query)
{
    CComPtr<IXMLDOMNode> node;
    auto q = bstr(query);
    context->selectSingleNode(q.get(), &node);
    return node;
}

inline std::string xml_of(IXMLDOMNode* node)
{
    platform::unique_bstr xml;
    if (FAILED(node->get_xml(xml.put())))
        return "(no xml)";
    return utf8(xml.get());
}

}  // namespace vkq::test::xml
