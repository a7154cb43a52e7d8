// Parameter records of the parameter model: `ParInfo` (one parameter's definition and state), the
// field-select bits that name its fields in partial reads and writes, the flag word, and the set
// and device-access callbacks. The named parameter lists are in koParamList.h.
//
// The packed online request `SOnlineParamData` is in koFdtRecords.h and the VARTYPE size tables
// (`VarTypeByteSize`, `VarTypeBitSize`) in koFdtVarTypeSize.h; both are included here so this header
// gives every record of the model.
#pragma once

#include <cstddef>

#include "runtime/koFdtRecords.h"
#include "runtime/koFdtVarTypeSize.h"
#include "platform/comutil.h"
#include "platform/oleauto.h"

struct IkoFdtParameterHandler4;

// ---------------------------------------------------------------------------------------------
// Field-select bits (also the attribute codes of the attribute interface)
// ---------------------------------------------------------------------------------------------
inline constexpr DWORD PIF_KIND = 0x1;
inline constexpr DWORD PIF_ADDRESS = 0x2;
inline constexpr DWORD PIF_NAME = 0x4;
inline constexpr DWORD PIF_NAME_RESOURCE = 0x8;
inline constexpr DWORD PIF_VARTYPE = 0x10;
inline constexpr DWORD PIF_MIN = 0x20;
inline constexpr DWORD PIF_MAX = 0x40;
inline constexpr DWORD PIF_VALUE = 0x80;
inline constexpr DWORD PIF_DEFAULT = 0x100;
inline constexpr DWORD PIF_PERSISTENT = 0x200;
inline constexpr DWORD PIF_USER_LEVEL = 0x400;
inline constexpr DWORD PIF_EXTRA = 0x800;
inline constexpr DWORD PIF_GROUP = 0x1000;
inline constexpr DWORD PIF_PUBLISH = 0x2000;
inline constexpr DWORD PIF_FLAGS = 0x4000;
inline constexpr DWORD PIF_DESCRIPTION = 0x8000;
inline constexpr DWORD PIF_ENUMERATION = 0x10000;
inline constexpr DWORD PIF_CHECK_KIND = 0x20000;
inline constexpr DWORD PIF_UNIT = 0x40000;
inline constexpr DWORD PIF_EXPRESSION = 0x80000;
inline constexpr DWORD PIF_STR_ID = 0x100000;
inline constexpr DWORD PIF_DEVICE_VALUE = 0x200000;
inline constexpr DWORD PIF_TYPE_INFO = 0x400000;
inline constexpr DWORD PIF_PRIVATE_PROPERTIES = 0x800000;
// Every field that has a select bit.
inline constexpr DWORD PIF_ALL_FIELDS = 0xFFFFFF;
// Attribute interface only: asks whether the id exists (answered as VT_BOOL).
inline constexpr DWORD PIF_EXISTS = 0x80000000;

// ---------------------------------------------------------------------------------------------
// Flag word
// ---------------------------------------------------------------------------------------------
inline constexpr DWORD PF_EDITABLE = 0x1;
inline constexpr DWORD PF_DIFFERS = 0x2;
inline constexpr DWORD PF_INVALID = 0x4;
inline constexpr DWORD PF_UNCHECKED = 0x8;
inline constexpr DWORD PF_DEVICE_READ = 0x10;
inline constexpr DWORD PF_DEVICE_WRITE = 0x20;
inline constexpr DWORD PF_DATA_SET = 0x40;
inline constexpr DWORD PF_CHANGED = 0x100;
inline constexpr DWORD PF_UNCONFIRMED = 0x400;
inline constexpr DWORD PF_DEFAULT_FLAGS = PF_EDITABLE | PF_DEVICE_READ | PF_DEVICE_WRITE | PF_DATA_SET;
static_assert(PF_DEFAULT_FLAGS == 0x71);

// Parameter kinds.
inline constexpr ULONG PK_DTM = 0;     // kept by the DTM or channel itself
inline constexpr ULONG PK_DEVICE = 1;  // lives in the device

// The id that stands for no parameter.
inline constexpr ULONG PARAM_ID_NONE = 0xFFFFFFFF;

// Check kinds of validation.
inline constexpr USHORT PCK_RANGE = 0;
inline constexpr USHORT PCK_ENUMERATION = 1;
inline constexpr USHORT PCK_BIT_ENUMERATION = 2;

// ---------------------------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------------------------
// A set or device-access callback: called with the owner's parameter interface and the id.
using ParamCallback = HRESULT (*)(IkoFdtParameterHandler4* context, DWORD id);

// Phases of the callbacks, as the handler's CallParameterCallback numbers them.
inline constexpr DWORD PCB_BEFORE_DEVICE_READ = 1;
inline constexpr DWORD PCB_AFTER_DEVICE_READ = 2;
inline constexpr DWORD PCB_BEFORE_DEVICE_WRITE = 3;
inline constexpr DWORD PCB_AFTER_DEVICE_WRITE = 4;
inline constexpr DWORD PCB_BEFORE_SET = 5;
inline constexpr DWORD PCB_AFTER_SET = 6;

namespace kofdt {
// An empty VARIANT for default arguments.
inline constexpr VARIANT kEmptyVariant{};
}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// ParInfo
// ---------------------------------------------------------------------------------------------
// One parameter: its definition and its state. Copies are deep; a text or VARIANT that cannot be
// copied raises _com_error (E_OUTOFMEMORY for texts) and leaves the target as it was.
class ParInfo {
public:
    // The full constructor; every argument has the default of the empty record. The BSTR arguments
    // and the two by-value VARIANTs are taken over (freed and cleared by the constructor, also when
    // it raises). value, deviceValue (a copy of the default), the limits and the default are then
    // changed to vt; a value or default that does not convert is left VT_EMPTY, a limit that does
    // not convert keeps its type. For array types the limits are element counts: they are changed
    // to VT_UI4, not to the array type (a limit that is itself an array is kept). A name resource id
    // other than 0 loads the name from the string table of the module that holds this code (when
    // there is such a text); an empty string id becomes a copy of the name.
    explicit ParInfo(ULONG kind = PK_DTM, ULONG id = PARAM_ID_NONE, const VARIANT& address = kofdt::kEmptyVariant,
                     BSTR name = nullptr, ULONG nameResourceId = 0, VARTYPE vt = VT_EMPTY,
                     const VARIANT& minValue = kofdt::kEmptyVariant, const VARIANT& maxValue = kofdt::kEmptyVariant,
                     const VARIANT& defaultValue = kofdt::kEmptyVariant, const VARIANT& value = kofdt::kEmptyVariant,
                     BOOL persistent = TRUE, ULONG flags = PF_DEFAULT_FLAGS, ULONG userLevel = 1,
                     ULONG extraAttribute = 0, BSTR groupPath = nullptr, ULONG publishMask = 0,
                     BSTR description = nullptr, USHORT checkKind = PCK_RANGE,
                     const VARIANT& enumeration = kofdt::kEmptyVariant, const VARIANT& unit = kofdt::kEmptyVariant,
                     const VARIANT& expression = kofdt::kEmptyVariant, ParamCallback onBeforeSet = nullptr,
                     ParamCallback onBeforeDeviceRead = nullptr, ParamCallback onBeforeDeviceWrite = nullptr,
                     ParamCallback onAfterSet = nullptr, ParamCallback onAfterDeviceRead = nullptr,
                     ParamCallback onAfterDeviceWrite = nullptr, BSTR strId = nullptr, ULONG itemKinds = 0,
                     VARIANT typeInformation = VARIANT{}, VARIANT privateProperties = VARIANT{});
    ParInfo(const ParInfo& other);
    ParInfo(ParInfo&& other) noexcept;
    ParInfo& operator=(const ParInfo& other);
    ParInfo& operator=(ParInfo&& other) noexcept;
    virtual ~ParInfo();

    // Copies this record, every field included, into target.
    void AssignTo(ParInfo& target) const { target = *this; }
    void swap(ParInfo& other) noexcept;

    ULONG kind = PK_DTM;
    ULONG id = PARAM_ID_NONE;
    BSTR strId = nullptr;
    VARIANT address{};
    BSTR name = nullptr;
    ULONG nameResourceId = 0;
    BSTR description = nullptr;
    VARTYPE varType = VT_EMPTY;
    USHORT checkKind = PCK_RANGE;
    VARIANT minValue{};
    VARIANT maxValue{};
    VARIANT defaultValue{};
    VARIANT value{};
    VARIANT deviceValue{};
    VARIANT enumeration{};
    BOOL persistent = TRUE;
    ULONG flags = PF_DEFAULT_FLAGS;
    ULONG userLevel = 1;
    ULONG extraAttribute = 0;
    BSTR groupPath = nullptr;
    ULONG publishMask = 0;
    VARIANT unit{};
    VARIANT expression{};
    ParamCallback onBeforeSet = nullptr;
    ParamCallback onBeforeDeviceRead = nullptr;
    ParamCallback onBeforeDeviceWrite = nullptr;
    ParamCallback onAfterSet = nullptr;
    ParamCallback onAfterDeviceRead = nullptr;
    ParamCallback onAfterDeviceWrite = nullptr;
    ULONG itemKinds = 0;
    VARIANT typeInformation{};
    VARIANT privateProperties{};

    // The callback of a phase (1 to 6), null for a phase without one or outside 1 to 6.
    ParamCallback CallbackOf(DWORD phase) const noexcept;

    // Copies the fields that mask selects from source into this record: each VARIANT cleared, then
    // copied; texts replaced by copies; varType and checkKind last. Answers S_OK or the first failing
    // copy's result (fields copied before it stay copied); never raises.
    HRESULT CopyFieldsFrom(const ParInfo& source, DWORD mask) noexcept;

private:
    // Frees every text and clears every VARIANT.
    void Release() noexcept;
};
