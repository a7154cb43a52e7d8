// The default run's dialogs as a user drives them: the terminal's requests the pages make, in
// their order, the search over the run's veth pair, the pictures of the dialogs and the README's
// picture of the configuration page. Steps whose controls are not built yet are skipped.
#include "programs.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using vkq::test::run_frame;

// The steps of a transcript by name: result word and the whole line.
std::map<std::string, std::pair<std::string, std::string>> steps_of(const std::string& transcript)
{
    std::map<std::string, std::pair<std::string, std::string>> steps;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int number = 0;
        std::string name;
        std::string word;
        if (line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[1])) && (words >> number >> name >> word) &&
            (word == "ok" || word == "FAILED" || word == "skipped"))
            steps[name] = {word, line};
    }
    return steps;
}

// The requests the simulator received, in order, from its log lines in the transcript
// ("      |     1284 ms in  127.0.0.2:991 <- 127.0.0.1:56473 3 bytes: ht\x00").
std::vector<std::string> requests_of(const std::string& transcript)
{
    std::vector<std::string> requests;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" in  127.0.0.2:991 <- ") == std::string::npos)
            continue;
        const size_t at = line.find("bytes: ");
        if (at == std::string::npos)
            continue;
        std::string text = line.substr(at + 7);
        const size_t nul = text.find("\\x00");
        requests.push_back(nul == std::string::npos ? text : text.substr(0, nul));
    }
    return requests;
}

bool matches(const std::string& request, const std::string& pattern)
{
    // "#" stands for one decimal number.
    size_t r = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '#') {
            const size_t start = r;
            while (r < request.size() && std::isdigit(static_cast<unsigned char>(request[r])))
                ++r;
            if (r == start)
                return false;
        } else if (r >= request.size() || request[r++] != pattern[p]) {
            return false;
        }
    }
    return r == request.size();
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// Every text of an SVG document, joined by newlines; false when it does not parse.
bool svg_texts(const std::string& document, std::string& texts)
{
    pugi::xml_document svg;
    if (!svg.load_string(document.c_str()))
        return false;
    texts.clear();
    for (const pugi::xpath_node& node : svg.select_nodes("//text"))
        texts += std::string(node.node().child_value()) + "\n";
    return std::string(svg.document_element().name()) == "svg";
}

struct ui_run {
    ui_run() = default;
    ui_run(const ui_run&) = delete;
    ui_run& operator=(const ui_run&) = delete;
    ~ui_run()
    {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    std::string folder;
    std::string transcript;
    int rc = -1;
    std::map<std::string, std::pair<std::string, std::string>> steps;
};

bool ran(const ui_run& run, const std::string& step)
{
    return run.steps.count(step) && run.steps.at(step).first == "ok";
}

// The pages' requests reach the simulator in the order a user's actions make them: Check (the
// count, the HART modules and their channels, each module), the mode read and the chosen mode
// written, the trace read and cleared.
void check_request_order(const ui_run& run)
{
    if (!ran(run, "ui-mode") || !ran(run, "ui-trace"))
        return;
    const std::vector<std::string> requests = requests_of(run.transcript);
    const std::vector<std::string> order = {"dm", "ht", "ht#", "dm#", "pi#.30.#.2", "pi0.30.4.2=2", "TS", "TE", "T#",
                                            "TC"};
    size_t at = 0;
    for (const std::string& pattern : order) {
        while (at < requests.size() && !matches(requests[at], pattern))
            ++at;
        ASSERT_LT(at, requests.size()) << "no \"" << pattern << "\" in its place among the requests";
        ++at;
    }
}

// The search went over the run's veth pair to the responder on port 990, unless the pair could
// not be made and the address was typed instead.
void check_search(const ui_run& run)
{
    if (!ran(run, "ui-search"))
        return;
    const std::string& line = run.steps.at("ui-search").second;
    if (line.find("Search skipped") != std::string::npos)
        return;
    EXPECT_NE(line.find("the responder heard \"WhereAreYou.01\""), std::string::npos) << line;
    EXPECT_NE(line.find(":990"), std::string::npos) << line;
    EXPECT_NE(line.find("found 127.0.0.2"), std::string::npos) << line;
}

// Each picture parses as SVG and holds the texts its dialog shows.
void check_pictures(const ui_run& run)
{
    const struct {
        const char* step;
        const char* picture;
        std::vector<std::string> texts;
    } cases[] = {
        {"ui-check", "configuration-page", {"Module 00: ", "HART Channel 0", "Check"}},
        {"ui-scan", "device-list", {"TT-202", "Scan"}},
        {"ui-trace", "trace-page", {"Clear", "Trace stopped"}},
        {"ui-slave", "slave-address", {"address change successful"}},
        {"ui-dtm-tag", "set-address", {"PT-101-FEED"}},
    };
    for (const auto& c : cases) {
        if (!ran(run, c.step))
            continue;
        const std::string document = read_file(run.folder + "/" + c.picture + ".svg");
        std::string texts;
        ASSERT_TRUE(svg_texts(document, texts)) << c.picture << " does not parse as SVG";
        for (const std::string& text : c.texts)
            EXPECT_NE(texts.find(text), std::string::npos) << c.picture << " lacks \"" << text << "\"\n" << texts;
    }
}

// The README's picture of the configuration page is what the run draws now.
void check_readme_picture(const ui_run& run)
{
    if (!ran(run, "ui-check"))
        return;
    const std::string drawn = read_file(run.folder + "/configuration-page.svg");
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(read_file(VKQ_README_PICTURE), drawn)
        << "write the picture again: ./scripts/run.sh --to ui-check --svg docs/pictures (see the README)";
}

// Fails if a dialog step fails or the exit code does not say so, if the pages' requests reach the
// terminal out of their order, if the search did not ask on port 990 over the run's pair, if a
// picture does not parse or lacks its dialog's texts, or if the README's picture is not what the
// run draws. (One run for all: each takes most of a minute.) Steps whose controls are not built
// are skipped, and so are their checks.
TEST(DefaultSessionDialogs, TheDialogsAsAUserDrivesThem)
{
    REQUIRE_PRIVATE_NETWORK();
    ui_run run;
    char folder[] = "/tmp/vkq-ui-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    run.folder = folder;
    std::tie(run.transcript, run.rc) = run_frame("--verbose --svg " + run.folder);
    run.steps = steps_of(run.transcript);
    EXPECT_EQ(run.rc, 0) << run.transcript;
    for (const char* step : {"ui-open", "ui-search", "ui-check", "ui-mode", "ui-apply", "ui-scan", "ui-slave",
                             "ui-dtm-tag", "ui-trace"}) {
        ASSERT_TRUE(run.steps.count(step)) << "no line for " << step << "\n" << run.transcript;
        EXPECT_NE(run.steps.at(step).first, "FAILED") << run.steps.at(step).second;
    }
    {
        SCOPED_TRACE("the order of the pages' requests");
        check_request_order(run);
    }
    {
        SCOPED_TRACE("the search");
        check_search(run);
    }
    {
        SCOPED_TRACE("the pictures");
        check_pictures(run);
    }
    {
        SCOPED_TRACE("the README's picture");
        check_readme_picture(run);
    }
}

}  // namespace
