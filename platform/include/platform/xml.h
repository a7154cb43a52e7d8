// Stand-in for the platform's XML DOM (msxml subset): the classes DOMDocument and XMLSchemaCache
// and the interfaces the system reads and writes FDT documents with.
//
// Subset: the methods the system calls, under the platform's names, argument types and results
// (S_FALSE and a null node where a lookup finds nothing). The vtables are our own: methods are in
// a sensible order, not in the platform's, so these interfaces are not binary compatible with it;
// the IIDs are the platform's so that code comparing them reads the same.
//
// Where it knowingly differs:
// - Selection is XSL Patterns in the forms the system uses (child paths, "/", leading and inner
//   "//", ".", "./x", ".//@a", "*", "@a", "@p:a", predicates with "=" on strings and numbers,
//   existence tests, relative paths, "and", "or", "||"). Names match as written; a prefix given
//   in SelectionNamespaces matches by namespace URI. Any other form fails with E_FAIL, never with a
//   silent wrong match. setProperty("SelectionLanguage", "XPath") is refused (E_NOTIMPL).
// - An attribute's one text child is an unplaced text node brought up to the value on every call:
//   it has no parent, and changing it leaves the attribute alone.
// - Nothing external is ever resolved: no DTD, external or internal entity, schema URL or network.
//   A reference to any entity but the predefined five is a parse error; resolveExternals is kept
//   but has no effect.
// - The schema collection only checks that each "x-schema:" namespace a document declares was
//   added (0x800C0006 otherwise, the reason naming the file); content is not validated.
// - Parse error codes other than 0x800C0006 are this layer's own; rely only on FAILED().
// - childNodes is a snapshot, not a live list. Nodes created or removed and never placed again
//   are freed with their document, not with their last object.
// - load reads local files only (names found as the file layer finds them).
// - Objects may be released on any thread; a document and its nodes are otherwise used by one
//   thread at a time (callers serialise), as the system's handlers do.
#pragma once

#include "platform/oleauto.h"
#include "platform/types.h"
#include "platform/unknwn.h"

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
enum DOMNodeType : int32_t {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12,
};

inline constexpr CLSID CLSID_DOMDocument = platform::make_guid("F6D90F11-9C73-11D3-B32E-00C04F990BB4");
inline constexpr CLSID CLSID_XMLSchemaCache = platform::make_guid("373984C9-B845-449B-91E7-45AC83036ADE");

struct IXMLDOMNode;
struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMElement;
struct IXMLDOMAttribute;
struct IXMLDOMText;
struct IXMLDOMParseError;

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------
// A node of a document. Getters of a related node answer S_FALSE and null when there is none.
struct IXMLDOMNode : IDispatch {
    // The qualified name as written; "#text", "#document", "#comment", "#cdata-section" otherwise.
    virtual HRESULT get_nodeName(BSTR* name) = 0;
    // VT_NULL for an element or the document, else the text as VT_BSTR.
    virtual HRESULT get_nodeValue(VARIANT* value) = 0;
    // E_FAIL for an element or the document.
    virtual HRESULT put_nodeValue(VARIANT value) = 0;
    virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
    virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
    virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
    virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
    virtual HRESULT get_lastChild(IXMLDOMNode** child) = 0;
    virtual HRESULT get_previousSibling(IXMLDOMNode** sibling) = 0;
    virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
    // The attribute map of an element, or of the XML declaration (version, encoding, standalone);
    // S_FALSE and null for other nodes.
    virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;
    // refChild is a node (VT_UNKNOWN / VT_DISPATCH) or VT_EMPTY / VT_NULL to append. A node of
    // another document moves into this one: it is copied and removed there, and every object that
    // stands for it or its descendants then stands for the copy.
    virtual HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) = 0;
    virtual HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** outOldChild) = 0;
    // E_INVALIDARG when child is not a child of this node. The removed node stays usable.
    virtual HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** oldChild) = 0;
    // E_FAIL for an attribute (attributes are set, not appended).
    virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
    // An attribute has its value as one text child (firstChild, lastChild, childNodes).
    virtual HRESULT hasChildNodes(VARIANT_BOOL* has) = 0;
    // Null (S_FALSE) for the document itself.
    virtual HRESULT get_ownerDocument(IXMLDOMDocument** document) = 0;
    // An unplaced copy in the same document; a document's clone is a new document with the same
    // settings and, when deep, a copy of its nodes.
    virtual HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) = 0;
    // Of an element or the document: the descendants' texts joined, one space where white space
    // that the parser dropped stood between two pieces of content (an empty CDATA section is
    // content), both ends trimmed; all white space kept with preserveWhiteSpace or inside
    // xml:space="preserve". An attribute's value unchanged; the XML declaration's attributes as
    // written between its name and "?>".
    virtual HRESULT get_text(BSTR* text) = 0;
    // Replaces the children with one text node (sets an attribute's value).
    virtual HRESULT put_text(BSTR text) = 0;
    // Nodes carry no schema types here: the text as VT_BSTR.
    virtual HRESULT get_nodeTypedValue(VARIANT* value) = 0;
    // A line feed in text is written CR LF; each top-level node of the document ends with CR LF.
    virtual HRESULT get_xml(BSTR* xml) = 0;
    // An empty list when nothing matches; E_FAIL for an unsupported pattern, E_INVALIDARG for a
    // null one.
    virtual HRESULT selectNodes(BSTR queryString, IXMLDOMNodeList** resultList) = 0;
    // S_FALSE and null when nothing matches; E_FAIL for an unsupported pattern, E_INVALIDARG for a
    // null one or a null out pointer.
    virtual HRESULT selectSingleNode(BSTR queryString, IXMLDOMNode** resultNode) = 0;
    // Name parts: an attribute without a prefix answers S_FALSE for prefix and namespaceURI; a
    // declaration has the prefix "xmlns", the declared prefix as base name ("" for "xmlns") and
    // the namespace URI "".
    virtual HRESULT get_namespaceURI(BSTR* uri) = 0;
    virtual HRESULT get_prefix(BSTR* prefix) = 0;
    virtual HRESULT get_baseName(BSTR* name) = 0;
};

// A snapshot of nodes: selection results, or the children of a node when they were asked for.
struct IXMLDOMNodeList : IDispatch {
    // S_FALSE and null past the end.
    virtual HRESULT get_item(LONG index, IXMLDOMNode** item) = 0;
    virtual HRESULT get_length(LONG* length) = 0;
    // S_FALSE and null at the end.
    virtual HRESULT nextNode(IXMLDOMNode** next) = 0;
    virtual HRESULT reset() = 0;
};

// The attributes of an element, namespace declarations included.
struct IXMLDOMNamedNodeMap : IDispatch {
    // S_FALSE and null when the element has no attribute of that name.
    virtual HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) = 0;
    // Takes an attribute node, replacing one of the same name (handed out, or null).
    virtual HRESULT setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) = 0;
    virtual HRESULT removeNamedItem(BSTR name, IXMLDOMNode** namedItem) = 0;
    virtual HRESULT get_item(LONG index, IXMLDOMNode** item) = 0;
    virtual HRESULT get_length(LONG* length) = 0;
    virtual HRESULT nextNode(IXMLDOMNode** next) = 0;
    virtual HRESULT reset() = 0;
};

// Every getter answers E_INVALIDARG for a null out pointer.
struct IXMLDOMParseError : IDispatch {
    // 0 and S_FALSE after a successful parse.
    virtual HRESULT get_errorCode(LONG* errorCode) = 0;
    virtual HRESULT get_url(BSTR* url) = 0;
    virtual HRESULT get_reason(BSTR* reason) = 0;
    virtual HRESULT get_srcText(BSTR* text) = 0;
    virtual HRESULT get_line(LONG* line) = 0;
    virtual HRESULT get_linepos(LONG* position) = 0;
    virtual HRESULT get_filepos(LONG* position) = 0;
};

struct IXMLDOMElement : IXMLDOMNode {
    virtual HRESULT get_tagName(BSTR* tagName) = 0;
    // VT_NULL and S_FALSE when the attribute is missing.
    virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
    // The value is changed to text by the VARIANT conversion in locale 1033 (numbers with a point).
    // A declaration "xmlns:p" or "xmlns" that contradicts the element's own namespace (its
    // prefix's) gives E_INVALIDARG and changes nothing.
    virtual HRESULT setAttribute(BSTR name, VARIANT value) = 0;
    // S_FALSE when there is no such attribute.
    virtual HRESULT removeAttribute(BSTR name) = 0;
    virtual HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attributeNode) = 0;
    virtual HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** attributeNode) = 0;
};

struct IXMLDOMAttribute : IXMLDOMNode {
    virtual HRESULT get_name(BSTR* name) = 0;
    virtual HRESULT get_value(VARIANT* value) = 0;
    virtual HRESULT put_value(VARIANT value) = 0;
};

struct IXMLDOMCharacterData : IXMLDOMNode {
    virtual HRESULT get_data(BSTR* data) = 0;
    virtual HRESULT put_data(BSTR data) = 0;
    virtual HRESULT get_length(LONG* length) = 0;
};

struct IXMLDOMText : IXMLDOMCharacterData {};

struct IXMLDOMDocument : IXMLDOMNode {
    virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
    // Names must be valid qualified names (E_FAIL otherwise). New nodes belong to this document
    // and are placed with appendChild / insertBefore.
    virtual HRESULT createElement(BSTR tagName, IXMLDOMElement** element) = 0;
    virtual HRESULT createTextNode(BSTR data, IXMLDOMText** text) = 0;
    virtual HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) = 0;
    // type is a DOMNodeType number (element, attribute, text); the node is in namespaceURI, whose
    // declaration is written where the node needs it.
    virtual HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) = 0;
    // Loads a local file (VT_BSTR path), its encoding detected. S_FALSE and FALSE when it does not
    // load; parseError then tells why.
    virtual HRESULT load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) = 0;
    // Parses UTF-16 text. S_FALSE and FALSE when it does not parse (white space before the XML
    // declaration included, here and in load); the document is then empty.
    virtual HRESULT loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) = 0;
    // The outcome of the last load (errorCode 0 after success).
    virtual HRESULT get_parseError(IXMLDOMParseError** errorObj) = 0;
    // Loading is always synchronous; the flag is kept.
    virtual HRESULT get_async(VARIANT_BOOL* isAsync) = 0;
    virtual HRESULT put_async(VARIANT_BOOL isAsync) = 0;
    // FALSE skips the schema-collection check.
    virtual HRESULT get_validateOnParse(VARIANT_BOOL* isValidating) = 0;
    virtual HRESULT put_validateOnParse(VARIANT_BOOL isValidating) = 0;
    virtual HRESULT get_resolveExternals(VARIANT_BOOL* isResolving) = 0;
    virtual HRESULT put_resolveExternals(VARIANT_BOOL isResolving) = 0;
    // TRUE keeps whitespace-only text.
    virtual HRESULT get_preserveWhiteSpace(VARIANT_BOOL* isPreserving) = 0;
    virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL isPreserving) = 0;
};

struct IXMLDOMSchemaCollection;

struct IXMLDOMDocument2 : IXMLDOMDocument {
    // The attached collection as VT_DISPATCH, or VT_NULL.
    virtual HRESULT get_schemas(VARIANT* otherCollection) = 0;
    // A schema collection (VT_UNKNOWN / VT_DISPATCH) or VT_EMPTY / VT_NULL to detach it.
    virtual HRESULT putref_schemas(VARIANT otherCollection) = 0;
    // "SelectionNamespaces" (VT_BSTR "xmlns:p='uri' ..."), "SelectionLanguage" ("XSLPattern").
    // E_FAIL for a value that is no text, an unknown property or language; E_NOTIMPL for "XPath".
    virtual HRESULT setProperty(BSTR name, VARIANT value) = 0;
    // E_INVALIDARG for a null value pointer.
    virtual HRESULT getProperty(BSTR name, VARIANT* value) = 0;
};

// Schemas by namespace name ("x-schema:" and the file name).
struct IXMLDOMSchemaCollection : IDispatch {
    // Loads a local, well-formed schema file (var: VT_BSTR path) under the namespace, replacing one
    // of that name. A file that is missing or does not parse is not added (its parse error code).
    virtual HRESULT add(BSTR namespaceURI, VARIANT var) = 0;
    // Schema documents are not handed out: E_NOTIMPL.
    virtual HRESULT get(BSTR namespaceURI, IXMLDOMNode** schemaNode) = 0;
    virtual HRESULT remove(BSTR namespaceURI) = 0;
    virtual HRESULT get_length(LONG* length) = 0;
    virtual HRESULT get_namespaceURI(LONG index, BSTR* uri) = 0;
    virtual HRESULT addCollection(IXMLDOMSchemaCollection* otherCollection) = 0;
};

template <>
inline constexpr IID platform::iid_of<IXMLDOMNode> = platform::make_guid("2933BF80-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMDocument> = platform::make_guid("2933BF81-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMNodeList> = platform::make_guid("2933BF82-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMNamedNodeMap> = platform::make_guid("2933BF83-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMCharacterData> = platform::make_guid("2933BF84-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMAttribute> = platform::make_guid("2933BF85-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMElement> = platform::make_guid("2933BF86-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMText> = platform::make_guid("2933BF87-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMDocument2> = platform::make_guid("2933BF95-7B36-11D2-B20E-00C04F983E60");
template <>
inline constexpr IID platform::iid_of<IXMLDOMParseError> = platform::make_guid("3EFAA426-272F-11D2-836F-0000F87A7782");
template <>
inline constexpr IID platform::iid_of<IXMLDOMSchemaCollection> = platform::make_guid("373984C8-B845-449B-91E7-45AC83036ADE");

inline constexpr const IID& IID_IXMLDOMNode = platform::iid_of<IXMLDOMNode>;
inline constexpr const IID& IID_IXMLDOMDocument = platform::iid_of<IXMLDOMDocument>;
inline constexpr const IID& IID_IXMLDOMNodeList = platform::iid_of<IXMLDOMNodeList>;
inline constexpr const IID& IID_IXMLDOMNamedNodeMap = platform::iid_of<IXMLDOMNamedNodeMap>;
inline constexpr const IID& IID_IXMLDOMCharacterData = platform::iid_of<IXMLDOMCharacterData>;
inline constexpr const IID& IID_IXMLDOMAttribute = platform::iid_of<IXMLDOMAttribute>;
inline constexpr const IID& IID_IXMLDOMElement = platform::iid_of<IXMLDOMElement>;
inline constexpr const IID& IID_IXMLDOMText = platform::iid_of<IXMLDOMText>;
inline constexpr const IID& IID_IXMLDOMDocument2 = platform::iid_of<IXMLDOMDocument2>;
inline constexpr const IID& IID_IXMLDOMParseError = platform::iid_of<IXMLDOMParseError>;
inline constexpr const IID& IID_IXMLDOMSchemaCollection = platform::iid_of<IXMLDOMSchemaCollection>;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------
namespace platform {

// Creates an object of the two XML classes: riid is asked of the new object.
// CLASS_E_NOAGGREGATION with an outer object, CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT create_xml_object(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object);
// The class table's creators of DOMDocument and XMLSchemaCache (CoCreateInstance reaches them).
HRESULT create_dom_document(IUnknown* outer, REFIID riid, void** object);
HRESULT create_xml_schema_cache(IUnknown* outer, REFIID riid, void** object);

// The number of DOM objects (documents, nodes, lists, maps, parse errors, collections) alive in
// the process; tests check it returns to its start value.
LONG xml_live_object_count();

}  // namespace platform
