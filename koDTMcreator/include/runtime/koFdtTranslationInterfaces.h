// The translation interfaces of the device DTM object, alone so that any header that names them
// can include them without the translation's implementation: IkoFdtTranslation (texts by XPath in
// the selected language), IkoFdtDtmTranslation (loading and language changes),
// IkoFdtTranslationEvent (the language changed) and IkoFDT_AboutInformations (the About file).
// The channels and the controls hand out the DTM's IkoFdtTranslation.
#pragma once

#include "platform/oleauto.h"
#include "platform/types.h"
#include "platform/unknwn.h"

// ---------------------------------------------------------------------------------------------
// Interfaces (dual; the IDispatch half has no type information here)
// ---------------------------------------------------------------------------------------------
// Texts of the translation document in the selected language.
struct IkoFdtTranslation : IDispatch {
    // The text of the entry at xpath in the selected language (or its base language: "de" for
    // "de-at"). E_INVALIDARG for a null text or found; *found FALSE first; S_FALSE when not found.
    virtual HRESULT GetText(BSTR xpath, BSTR* text, VARIANT_BOOL* found) = 0;
    // The number of language elements that carry an lcid. E_POINTER for null; 0 and S_FALSE
    // without a document.
    virtual HRESULT GetLanguageCount(ULONG* count) = 0;
    // The lcid of language element index (in document order). E_POINTER for null; S_FALSE without
    // a document; E_FAIL for an index beyond the list or an lcid that is not a number.
    virtual HRESULT GetLanguageLcid(ULONG index, ULONG* lcid) = 0;
    // Selects the language of lcid, or else of its low byte (0x0407 finds lcid "7"). Always S_FALSE
    // (E_FAIL without a document); *ok TRUE when a language was selected; otherwise the previous
    // language stays.
    virtual HRESULT SetLanguage(LCID lcid, VARIANT_BOOL* ok) = 0;
    // Replaces the document by the parsed text. E_POINTER for null ok; a text that does not parse
    // is reported through the owner's Trace, keeps the old document and answers E_FAIL.
    virtual HRESULT LoadTranslationXml(BSTR xml, VARIANT_BOOL* ok) = 0;
    // TRUE and S_OK when xpath (without a locale step) selects a node; S_FALSE when not; E_FAIL
    // without a document; E_POINTER for null exists.
    virtual HRESULT HasEntry(BSTR xpath, VARIANT_BOOL* exists) = 0;
};

// The device DTM's loading of the translation files and its language changes.
struct IkoFdtDtmTranslation : IDispatch {
    // Loads and merges the translation files, then selects the default locale's language.
    // E_POINTER for null; *ok FALSE unless all of it succeeded.
    virtual HRESULT LoadTranslation(VARIANT_BOOL* ok) = 0;
    // Always TRUE. E_POINTER for null.
    virtual HRESULT CanTranslate(VARIANT_BOOL* can) = 0;
    // Selects the language of lcid unless it is the DTM's current locale already: S_OK with TRUE,
    // S_FALSE with FALSE when the translation lacks it; a failure of the selection is returned.
    virtual HRESULT ChangeLanguage(LCID lcid, VARIANT_BOOL* ok) = 0;
};

// Raised on the DTM's own object after the language changed (the translated texts are re-read).
struct IkoFdtTranslationEvent : IDispatch {
    virtual HRESULT OnTranslationChanged(LCID lcid) = 0;
};

// The path of the About document.
struct IkoFDT_AboutInformations : IDispatch {
    // The translation folder and the translated About file name (else "AboutFile.htm"), below the
    // program file's folder; when no file is there, the program file's folder and the name.
    // E_POINTER for null.
    virtual HRESULT GetAboutFile(BSTR* path) = 0;
};

template <>
inline constexpr IID platform::iid_of<IkoFdtTranslation> = platform::make_guid("7A2E43D0-9033-11D7-9094-00105AD83182");
template <>
inline constexpr IID platform::iid_of<IkoFdtDtmTranslation> =
    platform::make_guid("67C35690-A8A1-11D7-90AE-00105AD83182");
template <>
inline constexpr IID platform::iid_of<IkoFdtTranslationEvent> =
    platform::make_guid("BFB27AC0-976A-11D7-909B-00105AD83182");
template <>
inline constexpr IID platform::iid_of<IkoFDT_AboutInformations> =
    platform::make_guid("7EB5B581-1922-4473-AE79-6BA93AE04F38");
inline constexpr const IID& IID_IkoFdtTranslation = platform::iid_of<IkoFdtTranslation>;
inline constexpr const IID& IID_IkoFdtDtmTranslation = platform::iid_of<IkoFdtDtmTranslation>;
inline constexpr const IID& IID_IkoFdtTranslationEvent = platform::iid_of<IkoFdtTranslationEvent>;
inline constexpr const IID& IID_IkoFDT_AboutInformations = platform::iid_of<IkoFDT_AboutInformations>;
