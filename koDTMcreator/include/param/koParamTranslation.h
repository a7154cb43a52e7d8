// Translated parameter texts: after the translation is loaded and after every language change, the
// names and descriptions of the parameters, the label of an enumerated parameter and the texts of
// its choices are rewritten in the selected language, field by field through the object's
// IkoFdtParameterInfo. A text the translation lacks keeps the text it had; nothing here changes a
// value or marks the data set modified.
//
// The walks go over the object's parameters (by position) and look each one up in the translation
// by its id, so only the public IkoFdtTranslation is needed; a parameter the translation does not
// name, and an entry for an id the object does not define, change nothing.
//
// Texts stay wide from the translation to the record (no narrow code page in between), and the
// translated descriptions inside the enumeration description XML are escaped.
//
// The device DTM lists IkoFdtTranslationEvent through CkoFDT_DtmTranslationEventImpl<T> (T supplies
// GetControllingUnknown); a HART channel's event calls TranslateChannelParameterTexts with its
// parent DTM; the parameter handler's GetTranslatedEnumList (koParamHandlerTranslation.h) uses
// TranslateEnumerationList.
#pragma once

#include <string>

#include "param/koParamInterfaces.h"
#include "runtime/koFdtTranslationInterfaces.h"
#include "platform/atlcom.h"

// Translation XPaths of the parameter texts (the id, and the choice's value, are appended in code).
inline constexpr char16_t kParameterTextsXPath[] = u"localization/DTM/ParameterList/Parameter";
inline constexpr char16_t kEnumerationTextsXPath[] = u"localization/DTM/EnumerationList/Enumeration";
inline constexpr char16_t kChannelParameterTextsXPath[] = u"localization/ChannelList/Channel/ParameterList/Parameter";

namespace kofdt {

// The names ("/Name", PIF_NAME) and descriptions ("/Description", PIF_DESCRIPTION) of every
// parameter of object from "localization/DTM/ParameterList/Parameter[@parId=\"id\"]". E_POINTER when
// object has no translation or the translation no document; S_FALSE when object has no
// IkoFdtParameterInfo; a failure to walk the parameters is returned; else S_OK (the writes' results
// are not consulted).
HRESULT TranslateParameterTexts(IUnknown* object);

// Every enumerated parameter (check kind 1 or 2) that "localization/DTM/EnumerationList/
// Enumeration[@id=\"id\"]" names: its choices' labels ("EnumerationEntry[@id=\"value\"]/Label"; a
// choice with an empty text becomes "EnumValue = value" first), its name from "Label" when that is
// not empty, and its description as the enumeration description XML:
//     <Enumeration id="id"><Description id="id">description</Description><EnumerationEntries>
//     <Description id="value">choice description</Description>...</EnumerationEntries></Enumeration>
// S_FALSE when object has no IkoFdtParameterInfo; E_POINTER without a translation document; a failed
// read of a check kind, a list or its count ends the walk with that failure, a choice that cannot be
// read with S_FALSE (parameters already handled keep their texts); else S_OK.
HRESULT TranslateEnumerations(IUnknown* object);

// The choices of one enumerated parameter of info, each looked up as "localization/DTM/
// EnumerationList/Enumeration[@id=\"id\"]/EnumerationEntry[@id=\"value\"]" in translation (the
// entry's own locales); a choice without a translation keeps its text. S_OK and nothing written
// for a parameter that is not enumerated; a failed read is returned and nothing is written.
HRESULT TranslateEnumerationList(IkoFdtParameterInfo* info, IkoFdtTranslation* translation, ULONG id);

// A HART channel's texts: the name and description of each parameter of channelInfo from
// "localization/ChannelList/Channel/ParameterList/Parameter[@parId=\"id\"]" in the translation of
// parentDtm. S_OK and nothing done without a parent or its translation; a failure to count or walk
// the channel's parameters is returned.
HRESULT TranslateChannelParameterTexts(IUnknown* parentDtm, IkoFdtParameterInfo* channelInfo);

}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// CkoFDT_DtmTranslationEventImpl
// ---------------------------------------------------------------------------------------------
// The device DTM's IkoFdtTranslationEvent: the parameter texts, then the enumerations, are
// translated again; the locale argument is not used (the translation object's selected language
// holds). Always S_OK.
template <class T>
class CkoFDT_DtmTranslationEventImpl : public IDispatchImpl<IkoFdtTranslationEvent> {
public:
    HRESULT OnTranslationChanged(LCID) override
    {
        static_cast<void>(TranslateParameterTexts());
        static_cast<void>(TranslateEnumerations());
        return S_OK;
    }
    HRESULT TranslateParameterTexts()
    {
        return kofdt::TranslateParameterTexts(static_cast<T*>(this)->GetControllingUnknown());
    }
    HRESULT TranslateEnumerations()
    {
        return kofdt::TranslateEnumerations(static_cast<T*>(this)->GetControllingUnknown());
    }
};
