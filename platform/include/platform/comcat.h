// Stand-in for component categories (comcat.h subset): ICatRegister and ICatInformation over the
// registry, served by the class CLSID_StdComponentCategoriesMgr from the class table.
//
// Layout in the registry, as on the platform: HKCR\Component Categories\{CATID} holds one text
// value per locale, named by the locale id in hexadecimal ("409" = 1033); a class's categories are
// empty keys below HKCR\CLSID\{CLSID}\Implemented Categories (or Required Categories).
//
// Subset: the enumerations of ICatInformation answer E_NOTIMPL; IsClassOfCategories is served.
#pragma once

#include "platform/com.h"
#include "platform/types.h"
#include "platform/unknwn.h"

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
using CATID = GUID;
using REFCATID = const GUID&;

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
};

inline constexpr HRESULT CAT_E_CATIDNOEXIST = hresult_from_bits(0x80040160u);
inline constexpr HRESULT CAT_E_NODESCRIPTION = hresult_from_bits(0x80040161u);

inline constexpr CLSID CLSID_StdComponentCategoriesMgr = platform::make_guid("0002E005-0000-0000-C000-000000000046");

struct IEnumGUID;
struct IEnumCATEGORYINFO;
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------
struct ICatRegister : IUnknown {
    // Writes each category's description under its locale (replacing one there).
    virtual HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
    // Removes the categories' keys with all their descriptions.
    virtual HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) = 0;
    virtual HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
    // Removes the class's category keys, and the "Implemented Categories" key once it is empty.
    virtual HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
    virtual HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
    virtual HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
};
template <>
inline constexpr IID platform::iid_of<ICatRegister> = platform::make_guid("0002E012-0000-0000-C000-000000000046");
inline constexpr const IID& IID_ICatRegister = platform::iid_of<ICatRegister>;

struct ICatInformation : IUnknown {
    virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
    // The description in task memory: the locale asked for, else one of its language, else
    // English (409), else any. CAT_E_CATIDNOEXIST for an unknown category, CAT_E_NODESCRIPTION
    // when it has no description at all.
    virtual HRESULT GetCategoryDesc(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) = 0;
    virtual HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                            const CATID rgcatidReq[], IEnumGUID** ppenumClsid) = 0;
    // S_OK when the class implements every category of the first list and requires none outside
    // the second (cRequired (ULONG)-1: not checked); S_FALSE otherwise.
    virtual HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[],
                                        ULONG cRequired, const CATID rgcatidReq[]) = 0;
    virtual HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
    virtual HRESULT EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
};
template <>
inline constexpr IID platform::iid_of<ICatInformation> = platform::make_guid("0002E013-0000-0000-C000-000000000046");
inline constexpr const IID& IID_ICatInformation = platform::iid_of<ICatInformation>;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------
namespace platform {

// A new component-categories manager (what CoCreateInstance of CLSID_StdComponentCategoriesMgr
// gives), for ICatRegister or ICatInformation.
HRESULT create_component_categories_manager(REFIID riid, void** ppv);

}  // namespace platform
