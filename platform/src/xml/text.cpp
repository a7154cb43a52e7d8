// UTF-8 / UTF-16 conversion at the COM boundary and the tree helpers of the XML layer.
#include "platform/xml_detail/core.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::detail::xml {


namespace {
// True when the four UTF-16 units at p are all ASCII.
inline bool ascii4(const char16_t* p)
{
    // Copied with memcpy because p need not be aligned for a 64-bit read.
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    // The mask keeps bits 7 to 15 of each unit, which are zero for ASCII: 0x0041 leaves 0, while
    // 0x00E9 leaves 0x0080.
    return (v & 0xFF80FF80FF80FF80ull) == 0;
}

// True when the eight UTF-16 units at p are all ASCII.
inline bool ascii8(const char16_t* p)
{
#if defined(__SSE2__)
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i wide = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80)));
    // The comparison fills each zero unit with ones, so all sixteen mask bits are set only when
    // all eight units are ASCII.
    return _mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) == 0xFFFF;
#else
    return ascii4(p) && ascii4(p + 4);
#endif
}

// Writes eight ASCII units as eight bytes.
inline void narrow8(const char16_t* from, unsigned char* to)
{
#if defined(__SSE2__)
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    // The pack saturates at 255 and so keeps ASCII values as they are; the caller must have tested
    // the units first. Only the low eight bytes are stored.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
#else
    for (int k = 0; k < 8; ++k)
        to[k] = static_cast<unsigned char>(from[k]);
#endif
}

// Writes sixteen units as sixteen bytes when all are ASCII; false (nothing written) otherwise.
// Both halves are tested together and packed in one store, so a run of ASCII costs one branch
// per sixteen units.
inline bool narrow16(const char16_t* from, unsigned char* to)
{
#if defined(__SSE2__)
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8));
    // Or-ing the halves first lets a high bit in either one show up in a single test.
    const __m128i wide = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xFFFF)
        return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(low, high));
    return true;
#else
    if (!ascii8(from) || !ascii8(from + 8))
        return false;
    for (int k = 0; k < 16; ++k)
        to[k] = static_cast<unsigned char>(from[k]);
    return true;
#endif
}

// A high surrogate at s[i] with its low one after it.
inline bool is_pair(const char16_t* s, size_t i, size_t n)
{
    // The bound is checked before s[i + 1] is read, so a high surrogate at the very end is no
    // pair.
    return s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
}
}  // namespace

// Must count exactly what write_utf8() writes, because to_utf8() sizes its buffer with it. A lone
// surrogate counts three bytes, the length of the U+FFFD written in its place.
size_t utf8_length(std::u16string_view text)
{
    const char16_t* s = text.data();
    const size_t n = text.size();
    size_t length = 0;
    for (size_t i = 0; i < n;) {
        if (i + 8 <= n && ascii8(s + i)) {
            length += 8;
            i += 8;
            continue;
        }
        const char16_t c = s[i];
        if (c < 0x80) {
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (is_pair(s, i, n)) {
            length += 4;
            // Steps over the low surrogate; the increment at the end of the loop steps over the
            // high one.
            ++i;
        } else {
            length += 3;
        }
        ++i;
    }
    return length;
}

// Converts as many whole characters as fit in room. It returns the bytes written and sets used to
// the units consumed, so a caller can go on from there with a fresh buffer. No terminator is
// written.
size_t write_utf8(std::u16string_view text, char* out, size_t room, size_t& used)
{
    const char16_t* s = text.data();
    const size_t n = text.size();
    auto* const p = reinterpret_cast<unsigned char*>(out);
    size_t w = 0;
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII go sixteen or eight units at a time, since documents are large and mostly
        // ASCII.
        if (i + 16 <= n && room - w >= 16 && narrow16(s + i, p + w)) {
            w += 16;
            i += 16;
            continue;
        }
        // Catches eight units when fewer than sixteen are left in the text or the room, or when
        // the second half of the sixteen is not ASCII.
        if (i + 8 <= n && room - w >= 8 && ascii8(s + i)) {
            narrow8(s + i, p + w);
            w += 8;
            i += 8;
            continue;
        }
        char32_t c = s[i];
        const bool pair = is_pair(s, i, n);
        // The size is settled before anything is written, so a character that does not fit is left
        // out whole: with three bytes of room, a surrogate pair stops the loop.
        const size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
        if (room - w < bytes)
            break;
        if (c < 0x80) {
            p[w] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            p[w] = static_cast<unsigned char>(0xC0 | (c >> 6));
            p[w + 1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (pair) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80. The
            // increment inside moves to the low surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
            p[w] = static_cast<unsigned char>(0xF0 | (c >> 18));
            p[w + 1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            p[w + 2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            p[w + 3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            // Pairs were handled above, so a surrogate here stands alone. U+FFFD also takes three
            // bytes, which keeps the computed size right.
            if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD;
            p[w] = static_cast<unsigned char>(0xE0 | (c >> 12));
            p[w + 1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            p[w + 2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
        w += bytes;
        ++i;
    }
    used = i;
    return w;
}

// Measures first and then writes into a string of exactly that size, so the writer does not run
// out of room and used needs no check.
std::string to_utf8(std::u16string_view text)
{
    std::string out(utf8_length(text), '\0');
    size_t used = 0;
    write_utf8(text, out.data(), out.size(), used);
    return out;
}

// Malformed input does not fail: each byte that starts no valid sequence becomes one U+FFFD, and
// decoding resumes at the next byte.
std::u16string to_utf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes; four bytes give
    // two units.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // The number of continuation bytes, or -1 for a byte that cannot lead. 0xC0 and 0xC1 are
        // refused because they could only begin overlong forms; 0xF8 and above pass the second
        // test and are put right below.
        int extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
        if (b >= 0xF8)
            extra = -1;
        // Keeps the payload bits of the lead byte. For E2 82 AC it is 2, and the loop makes it
        // 0x82 and then 0x20AC.
        char32_t c = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : (b & 0x1F);
        bool ok = extra > 0;
        for (size_t k = 1; ok && k <= static_cast<size_t>(extra); ++k) {
            // The length is checked first, so a sequence cut off at the end of the text is
            // malformed and not read past.
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms such as E0 80 80, values above 0x10FFFF such as F4 90 80 80, and
        // encoded surrogates such as ED A0 80.
        if (ok && ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
                   (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(u'\xFFFD');
            ++i;
            continue;
        }
        // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Node key sets
// ---------------------------------------------------------------------------------------------
void node_key_set::insert(const void* key)
{
    // The binary search relies on m_keys being in ascending order, and inserting at the found
    // place keeps it so. A key already held is not added again.
    auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key);
    if (at == m_keys.end() || *at != key)
        m_keys.insert(at, key);
}

bool node_key_set::erase(const void* key)
{
    auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key);
    if (at == m_keys.end() || *at != key)
        return false;
    m_keys.erase(at);
    return true;
}

// The given keys must be in ascending order too, since each held key is looked up among them by
// binary search.
void node_key_set::erase_all(const std::vector<const void*>& sorted_keys)
{
    std::erase_if(m_keys, [&](const void* k) { return std::binary_search(sorted_keys.begin(), sorted_keys.end(), k); });
}

// Takes over the keys of the other set and leaves it empty. Both sets must be sorted beforehand.
void node_key_set::merge(node_key_set& other)
{
    // An empty set simply takes the other's storage, with no copying or merging.
    if (m_keys.empty()) {
        m_keys.swap(other.m_keys);
        other.m_keys.clear();
        return;
    }
    const auto middle = static_cast<std::ptrdiff_t>(m_keys.size());
    m_keys.insert(m_keys.end(), other.m_keys.begin(), other.m_keys.end());
    std::inplace_merge(m_keys.begin(), m_keys.begin() + middle, m_keys.end());
    // unique drops only adjacent repeats, so it has to follow the merge: {1, 4} and {2, 4} become
    // 1 2 4 4 and then 1 2 4.
    m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
    other.m_keys.clear();
}

void node_key_set::sort()
{
    // The parser's nodes come in the order of their addresses within each block pugixml
    // allocates, so the keys are a few ascending runs: merging the runs costs a pass per doubling
    // of the run length, where sorting would compare afresh.
    std::vector<size_t> runs{0};
    // Notes where each ascending run begins: for 1 5 9 3 7 the starts are 0 and 3.
    for (size_t i = 1; i < m_keys.size(); ++i)
        if (m_keys[i] < m_keys[i - 1])
            runs.push_back(i);
    if (runs.size() > 64) {
        std::sort(m_keys.begin(), m_keys.end());
    } else {
        // The end is added as a last boundary, so that run k lies between runs[k] and runs[k + 1].
        runs.push_back(m_keys.size());
        while (runs.size() > 2) {
            std::vector<size_t> merged{0};
            // Each round merges neighbouring runs in pairs. Boundaries 0 3 5 8 become 0 5 8 and
            // then 0 8, where the loop ends.
            for (size_t r = 0; r + 2 < runs.size(); r += 2) {
                const auto at = [&](size_t k) { return m_keys.begin() + static_cast<std::ptrdiff_t>(runs[k]); };
                std::inplace_merge(at(r), at(r + 1), at(r + 2));
                merged.push_back(runs[r + 2]);
            }
            if (runs.size() % 2 == 0)
                merged.push_back(runs.back());  // an odd run out waits for the next round
            runs.swap(merged);
        }
    }
    // The other methods expect each key once, so repeats go as soon as the keys are in order.
    m_keys.erase(std::unique(m_keys.begin(), m_keys.end()), m_keys.end());
}

// ---------------------------------------------------------------------------------------------
// Tree helpers
// ---------------------------------------------------------------------------------------------
bool is_orphanage(pugi::xml_node node)
{
    // Only an element directly below the document counts; one of the same name deeper in the tree
    // is ordinary content.
    return node.type() == pugi::node_element && node.parent().type() == pugi::node_document &&
           std::strcmp(node.name(), orphans_name) == 0;
}

// Finds the orphanage as the last child of the document, or makes it there on first use. The dom_
// helpers rely on that place, so top-level nodes must be inserted in front of it.
pugi::xml_node orphanage_of(pugi::xml_node node)
{
    pugi::xml_node root = node.root();
    pugi::xml_node last = root.last_child();
    if (last && is_orphanage(last))
        return last;
    pugi::xml_node made = root.append_child(pugi::node_element);
    made.set_name(orphans_name);
    return made;
}

// A node held in the orphanage is reported as having no parent.
pugi::xml_node dom_parent(pugi::xml_node node)
{
    pugi::xml_node parent = node.parent();
    if (!parent || is_orphanage(parent))
        return {};
    return parent;
}

// The orphanage comes last, so finding it first means that the document has no other children.
pugi::xml_node dom_first_child(pugi::xml_node node)
{
    pugi::xml_node child = node.first_child();
    return child && is_orphanage(child) ? pugi::xml_node() : child;
}

pugi::xml_node dom_last_child(pugi::xml_node node)
{
    pugi::xml_node child = node.last_child();
    return child && is_orphanage(child) ? child.previous_sibling() : child;
}

pugi::xml_node dom_next_sibling(pugi::xml_node node)
{
    // Nodes in the orphanage are separate trees that merely share a parent, so they are not shown
    // as siblings.
    if (is_orphanage(node.parent()))
        return {};
    pugi::xml_node next = node.next_sibling();
    return next && is_orphanage(next) ? pugi::xml_node() : next;
}

pugi::xml_node dom_previous_sibling(pugi::xml_node node)
{
    if (is_orphanage(node.parent()))
        return {};
    // The result needs no test for the orphanage, because it is last and precedes no node.
    return node.previous_sibling();
}

std::string_view prefix_of(std::string_view qname)
{
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view local_of(std::string_view qname)
{
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Searches from the element upwards, so the nearest declaration wins. An undeclared prefix gives
// false and an empty uri; having neither prefix nor default declaration is valid and gives true
// with an empty uri.
bool lookup_namespace(pugi::xml_node element, std::string_view prefix, std::string& uri)
{
    // This prefix is bound by the XML standard and needs no declaration.
    if (prefix == "xml") {
        uri = "http://www.w3.org/XML/1998/namespace";
        return true;
    }
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            std::string_view name = a.name();
            if (name.size() < 5 || name.compare(0, 5, "xmlns") != 0)
                continue;
            // The 6 is the length of "xmlns:", so prefix "ab" needs a name of eight characters. A
            // name such as "xmlnsab" matches neither form.
            if ((prefix.empty() && name.size() == 5) ||
                (!prefix.empty() && name.size() == 6 + prefix.size() && name[5] == ':' && name.substr(6) == prefix)) {
                uri = a.value();
                return true;
            }
        }
    }
    uri.clear();
    return prefix.empty();
}

std::string namespace_of(const item& it)
{
    std::string uri;
    if (it.is_attribute()) {
        std::string_view name = it.attr.name();
        std::string_view prefix = prefix_of(name);
        if (name == "xmlns" || prefix == "xmlns")
            return "http://www.w3.org/2000/xmlns/";
        // An attribute without a prefix is in no namespace; unlike an element, it does not take
        // the default one.
        if (prefix.empty())
            return {};
        lookup_namespace(it.node, prefix, uri);
        return uri;
    }
    if (it.node.type() != pugi::node_element)
        return {};
    lookup_namespace(it.node, prefix_of(it.node.name()), uri);
    return uri;
}

namespace {
// Bytes from 0x80 up belong to multi-byte UTF-8 characters and are accepted without being decoded.
bool is_name_start(unsigned char c) { return c >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
}  // namespace

bool is_valid_qname(std::string_view text)
{
    if (text.empty())
        return false;
    size_t colon = text.find(':');
    // Refuses ":a", "a:" and "a:b:c", so at most one colon with text on both sides remains for the
    // loop.
    if (colon != std::string_view::npos && (colon == 0 || colon + 1 == text.size() || text.find(':', colon + 1) != std::string_view::npos))
        return false;
    bool start = true;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == ':') {
            // The part after the colon must begin like a name again: "a:b1" passes and "a:1b" does
            // not.
            start = true;
            continue;
        }
        if (start ? !is_name_start(c) : !is_name_char(c))
            return false;
        start = false;
    }
    return true;
}

}  // namespace platform::detail::xml
