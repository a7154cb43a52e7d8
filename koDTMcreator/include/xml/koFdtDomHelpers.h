// Free functions over the XML DOM that every reader and writer of FDT documents uses: values and
// texts at an XPath below a node, searches up and down a node chain, an XPath that identifies a
// node, attributes and elements added, parsed fragments moved into a document, attribute escaping,
// scratch documents parsed without schemas, and the UTC time stamp of the FDT documents.
//
// XPaths are XSL Patterns as the DOM selects by default: names match as written ("fdt:tag" needs no
// declaration), "||" is "or". Unless a function says otherwise: a null node, document or out
// pointer gives E_POINTER, an empty XPath E_INVALIDARG, a failing DOM call its HRESULT and an XPath
// that selects nothing E_FAIL. Everything handed out is new and owned by the caller; out pointers
// are stored into without looking at what they held.
//
// Number texts of FDT documents carry a point: R4/R8 readers take the first "." (or, without one,
// the first ",") as the decimal separator and convert in the locale 1033, so a text reads the same
// whatever the user and system locales are.
#pragma once

#include "platform/oleauto.h"
#include "platform/xml.h"

// ---------------------------------------------------------------------------------------------
// Creation of the DOM classes
// ---------------------------------------------------------------------------------------------
// A new object of DOMDocument or XMLSchemaCache through CoCreateInstance (no outer object, any
// server context), asked for riid.
HRESULT CreateXmlObject(REFCLSID clsid, REFIID riid, void** object);

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------
// The selected node's value converted to type: VT_BSTR from nodeValue (an element's is VT_NULL and
// does not convert), other types from its typed value. The VARIANT is cleared before the read, so a
// failed conversion leaves it empty. A number text of 1024 bytes or more is DISP_E_TYPEMISMATCH.
HRESULT GetNodeValue(IXMLDOMNode* node, BSTR xpath, VARIANT* value, VARTYPE type);

// TRUE when the XPath selects a node; FALSE for none, a failed selection, a null node or an
// empty XPath.
BOOL NodeExists(IXMLDOMNode* node, BSTR xpath);

// GetNodeValue as VT_BSTR into a new text; E_FAIL (text untouched) when nothing is selected.
HRESULT GetNodeText(BSTR* text, IXMLDOMNode* node, BSTR xpath);

// As GetNodeText, but nothing selected gives an empty (non-null) text, found false and S_OK.
HRESULT GetOptionalNodeText(BSTR* text, bool* found, IXMLDOMNode* node, BSTR xpath);

// As GetNodeText with VT_I4 / VT_UI4; the value is untouched on failure.
HRESULT GetNodeInt(LONG* value, IXMLDOMNode* node, BSTR xpath);
HRESULT GetNodeUInt(ULONG* value, IXMLDOMNode* node, BSTR xpath);

// The selected node's text content (all descendant text). E_INVALIDARG for a null node or out
// pointer; *text = null first; nothing selected gives E_POINTER.
HRESULT GetNodeInnerText(IXMLDOMNode* node, BSTR xpath, BSTR* text);

// The selected node's text content.
HRESULT SelectNodeText(IXMLDOMNode* node, BSTR xpath, BSTR* text);

// The selected node serialised as XML.
HRESULT GetNodeXml(IXMLDOMNode* node, BSTR xpath, BSTR* xml);

// The XPath's text (GetNodeValue as VT_BSTR) on node and, while not selected there, on its chain of
// parents (upward) or first children. found false and the DOM's answer for the last step (S_FALSE)
// when the chain ends; a failed selection is returned as it is.
HRESULT SearchNodeText(BSTR* text, bool* found, IXMLDOMNode* node, BSTR xpath, bool upward);

// An XPath that identifies the node: the parent's path, "/", the qualified name and a predicate for
// each of its attributes id, name and parId ("[@id='7']"). Empty for the document node. A value
// holding an apostrophe is quoted with double quotes; one holding both quote characters cannot be
// written into a pattern and gives E_INVALIDARG. E_INVALIDARG for null pointers.
HRESULT BuildNodeXPath(IXMLDOMNode* node, BSTR* path);

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------
// Sets the attribute name (no namespace) of node to value, replacing one of that name. E_FAIL when
// the node has no attribute map or the attribute cannot be created.
HRESULT SetNodeAttribute(IXMLDOMDocument* document, IXMLDOMNode* node, BSTR name, VARIANT value);

// Appends a new element name in namespaceUri ("" for none) to parent and hands it out. *element =
// null first; E_INVALIDARG for an empty name or a null namespace.
HRESULT AppendQualifiedChildElement(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR name, BSTR namespaceUri,
                                    IXMLDOMNode** element);

// As AppendQualifiedChildElement, under the first node the XPath selects in the document; S_FALSE
// and no element when it selects nothing; E_INVALIDARG for a null XPath.
HRESULT AppendQualifiedElementAtPath(IXMLDOMDocument* document, BSTR xpath, BSTR name, BSTR namespaceUri,
                                     IXMLDOMNode** element);

// Appends a new element name without namespace to the first node the XPath selects and hands it
// out. E_POINTER for a null document or out pointer; the XPath and the name are the DOM's to judge;
// nothing selected, or no element created, gives E_FAIL.
HRESULT AppendElementAtPath(IXMLDOMDocument* document, BSTR xpath, BSTR name, IXMLDOMNode** element);

// Parses xml into a scratch document and moves its first child node to the end of parent; hands
// the moved node out. E_FAIL when the text gives no node. The namespace is only tested for null.
HRESULT AppendXmlText(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR xml, BSTR namespaceUri,
                      IXMLDOMNode** node);

// The fragment's top-level elements (in namespaceUri as default namespace unless it is empty),
// placed in document order: appended to parent, inserted after reference, or before it. The last
// element placed is handed out; E_FAIL when the fragment has no element; E_INVALIDARG for an empty
// fragment or a null namespace. Only the fragment's own top-level elements move: elements named f
// inside it stay where they are.
HRESULT AppendXmlFragment(IXMLDOMDocument* document, IXMLDOMNode* parent, BSTR fragment, BSTR namespaceUri,
                          IXMLDOMNode** node);
HRESULT InsertXmlFragmentAfter(IXMLDOMDocument* document, IXMLDOMNode* reference, BSTR fragment,
                               BSTR namespaceUri, IXMLDOMNode** node);
HRESULT InsertXmlFragmentBefore(IXMLDOMDocument* document, IXMLDOMNode* reference, BSTR fragment,
                                BSTR namespaceUri, IXMLDOMNode** node);

// ---------------------------------------------------------------------------------------------
// Texts and scratch documents
// ---------------------------------------------------------------------------------------------
// The text as it stands inside a double-quoted attribute value ("&", "<", ">" and the double quote
// as entity references); a null text gives an empty text. E_POINTER for a null out pointer.
HRESULT EscapeXmlAttribute(LPCWSTR text, BSTR* escaped);

// The current UTC time as "YYYY-MM-DDThh:mm:ss" (no fraction, no zone); null when memory runs out.
BSTR GetUtcTimestamp();

// A new document (no schemas, no external resolution) parsed from xml, handed out with created
// TRUE whether or not the text parsed (a text that does not parse leaves it empty); S_OK.
// E_INVALIDARG for null out pointers; a document that cannot be created: its HRESULT.
HRESULT LoadXmlString(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* created);

// LoadXmlString; true when a document was handed out (false for a null out pointer).
bool TryLoadXmlString(BSTR xml, IXMLDOMDocument2** document);
