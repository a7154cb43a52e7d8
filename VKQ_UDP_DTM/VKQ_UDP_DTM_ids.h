// Identities of the module: the type library, its six classes, the component categories they
// implement, the resource ids of their registry scripts and the names of its translation files.
#pragma once

#include "platform/types.h"

inline constexpr GUID LIBID_VKQ_UDPLib = platform::make_guid("E92E4AFF-C92E-4C6B-9274-3D0555433198");

inline constexpr CLSID CLSID_VKQ_UDP_Dtm = platform::make_guid("915C7283-FC88-49BF-AF72-291BEB91661D");
inline constexpr CLSID CLSID_DtmThread = platform::make_guid("9EE1CE40-DBB7-41E4-9F78-60E8C28C6440");
inline constexpr CLSID CLSID_HARTCommChannel = platform::make_guid("A0660300-89F3-4EF5-AE10-9669631F15D3");
inline constexpr CLSID CLSID_ConfigAx = platform::make_guid("76AE6E48-F720-45C1-A6C0-C05906C8C4F3");
inline constexpr CLSID CLSID_SetAddressCtrl = platform::make_guid("874C9322-7E54-4553-91B1-0A3109D2EF72");
inline constexpr CLSID CLSID_SlaveConfigCtrl = platform::make_guid("BFC8AB2B-601B-460C-9065-EF0AF9AE7387");

// FDT component categories, by their ids (036D1498 is the HART protocol).
inline constexpr GUID CATID_FDT_036D1490 = platform::make_guid("036D1490-387B-11D4-86E1-00E0987270B9");
inline constexpr GUID CATID_FDT_036D1493 = platform::make_guid("036D1493-387B-11D4-86E1-00E0987270B9");
inline constexpr GUID CATID_FDT_036D1494 = platform::make_guid("036D1494-387B-11D4-86E1-00E0987270B9");
inline constexpr GUID CATID_FDT_HART = platform::make_guid("036D1498-387B-11D4-86E1-00E0987270B9");

// Resource ids of the registry scripts (resources/*.rgs).
inline constexpr UINT IDR_VKQ_UDP_DTM = 101;
inline constexpr UINT IDR_DTMTHREAD = 102;
inline constexpr UINT IDR_HARTCOMMCHANNEL = 103;
inline constexpr UINT IDR_CONFIGAX = 105;
inline constexpr UINT IDR_SETADDRESSCTRL = 259;
inline constexpr UINT IDR_SLAVECONFIGCTRL = 260;

// The translation: the key below HKEY_LOCAL_MACHINE whose value "TranslationPath" names the folder,
// and the main file in that folder (the device DTM's translation hooks answer these).
inline constexpr char16_t kTranslationFilesKey[] = u"SOFTWARE\\Tavro\\VKQ-UDP DTM\\Files";
inline constexpr char16_t kTranslationMainFile[] = u"VKQ_UDP_Translation.xml";
