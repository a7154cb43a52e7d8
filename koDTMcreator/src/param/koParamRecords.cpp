// Parameter records: construction, deep copies and the field-select copy.
#include "param/koParamRecords.h"

#include <tuple>
#include <utility>

#include "runtime/koFdtVariant.h"
#include "platform/fs.h"
#include "platform/holder.h"
#include "platform/resource.h"

namespace {

// Longest name text read from a string resource, terminator included.
constexpr int kNameResourceChars = 256;

// The copy is made before the old text is freed, so failure leaves the target unchanged. The
// length is passed explicitly, which preserves embedded zeros, and a null source makes the target
// null.
HRESULT copy_text(BSTR& target, BSTR source) noexcept
{
    BSTR copy = nullptr;
    if (source) {
        copy = SysAllocStringLen(source, SysStringLen(source));
        if (!copy)
            return E_OUTOFMEMORY;
    }
    SysFreeString(target);
    target = copy;
    return S_OK;
}

// The target is cleared first, so a failed copy leaves it empty, and source must not be the same
// object.
HRESULT copy_field(VARIANT& target, const VARIANT& source) noexcept
{
    VariantClear(&target);
    return VariantCopy(&target, &source);
}
// Overload resolution prefers this non-template version for BSTR. The template below would copy
// just the pointer, and two records would then free the same string.
HRESULT copy_field(BSTR& target, BSTR source) noexcept { return copy_text(target, source); }
template <typename T>
HRESULT copy_field(T& target, const T& source) noexcept
{
    target = source;
    return S_OK;
}

// Ties one select bit to one ParInfo member, so that the copy can be driven by a table.
template <typename T>
struct Field {
    DWORD bit;
    T ParInfo::*member;
};

// Every selectable field, in the order in which the select copy writes them: varType and
// checkKind come last, so that nothing written after them sees a half-changed type.
constexpr auto kSelectableFields = std::make_tuple(
    Field<ULONG>{PIF_KIND, &ParInfo::kind}, Field<BSTR>{PIF_STR_ID, &ParInfo::strId},
    Field<VARIANT>{PIF_ADDRESS, &ParInfo::address}, Field<BSTR>{PIF_NAME, &ParInfo::name},
    Field<ULONG>{PIF_NAME_RESOURCE, &ParInfo::nameResourceId}, Field<BSTR>{PIF_DESCRIPTION, &ParInfo::description},
    Field<VARIANT>{PIF_MIN, &ParInfo::minValue}, Field<VARIANT>{PIF_MAX, &ParInfo::maxValue},
    Field<VARIANT>{PIF_DEFAULT, &ParInfo::defaultValue}, Field<VARIANT>{PIF_VALUE, &ParInfo::value},
    Field<VARIANT>{PIF_DEVICE_VALUE, &ParInfo::deviceValue}, Field<VARIANT>{PIF_ENUMERATION, &ParInfo::enumeration},
    Field<BOOL>{PIF_PERSISTENT, &ParInfo::persistent}, Field<ULONG>{PIF_FLAGS, &ParInfo::flags},
    Field<ULONG>{PIF_USER_LEVEL, &ParInfo::userLevel}, Field<ULONG>{PIF_EXTRA, &ParInfo::extraAttribute},
    Field<BSTR>{PIF_GROUP, &ParInfo::groupPath}, Field<ULONG>{PIF_PUBLISH, &ParInfo::publishMask},
    Field<VARIANT>{PIF_UNIT, &ParInfo::unit}, Field<VARIANT>{PIF_EXPRESSION, &ParInfo::expression},
    Field<VARIANT>{PIF_TYPE_INFO, &ParInfo::typeInformation},
    Field<VARIANT>{PIF_PRIVATE_PROPERTIES, &ParInfo::privateProperties},
    Field<VARTYPE>{PIF_VARTYPE, &ParInfo::varType}, Field<USHORT>{PIF_CHECK_KIND, &ParInfo::checkKind});

constexpr DWORD selectable_bits()
{
    return std::apply([](const auto&... field) { return (field.bit | ...); }, kSelectableFields);
}
static_assert(selectable_bits() == PIF_ALL_FIELDS, "every select bit names exactly one field");
// A further selectable field needs its bit in PIF_ALL_FIELDS, a row in the table and a new count
// here, as well as a line in ParInfo::swap.
static_assert(std::tuple_size_v<decltype(kSelectableFields)> == 24);

void check(HRESULT hr)
{
    if (FAILED(hr))
        _com_issue_error(hr);
}

// Changes a value in place to vt; one that does not convert is cleared.
void change_or_clear(VARIANT& v, VARTYPE vt) noexcept
{
    // A value that already has the type is left alone. Otherwise the outcome is either the wanted
    // type or VT_EMPTY, so no value of a foreign type remains.
    if (v.vt == vt)
        return;
    if (FAILED(ChangeVariantType(&v, &v, vt, 0, 0)))
        VariantClear(&v);
}

// Changes a limit in place; one that does not convert keeps its type. Limits of array types count
// elements, so they become VT_UI4 unless they already hold an array.
void change_limit(VARIANT& v, VARTYPE vt) noexcept
{
    VARTYPE target = vt;
    if (vt & VT_ARRAY) {
        if (v.vt & VT_ARRAY)
            return;
        // For a byte array type, a limit of 16 held as VT_I2 becomes the VT_UI4 value 16, an
        // element count and not an array.
        target = VT_UI4;
    }
    if (v.vt != target)
        static_cast<void>(ChangeVariantType(&v, &v, target, 0, 0));
}

// The module whose string table holds the parameter names: the one that holds this code.
HMODULE name_module() { return platform::module_of_address(reinterpret_cast<const void*>(&name_module)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ParInfo
// ---------------------------------------------------------------------------------------------

ParInfo::ParInfo(ULONG kindArg, ULONG idArg, const VARIANT& addressArg, BSTR nameArg, ULONG nameResourceIdArg,
                 VARTYPE vt, const VARIANT& minArg, const VARIANT& maxArg, const VARIANT& defaultArg,
                 const VARIANT& valueArg, BOOL persistentArg, ULONG flagsArg, ULONG userLevelArg, ULONG extraArg,
                 BSTR groupPathArg, ULONG publishMaskArg, BSTR descriptionArg, USHORT checkKindArg,
                 const VARIANT& enumerationArg, const VARIANT& unitArg, const VARIANT& expressionArg,
                 ParamCallback onBeforeSetArg, ParamCallback onBeforeDeviceReadArg,
                 ParamCallback onBeforeDeviceWriteArg, ParamCallback onAfterSetArg,
                 ParamCallback onAfterDeviceReadArg, ParamCallback onAfterDeviceWriteArg, BSTR strIdArg,
                 ULONG itemKindsArg, VARIANT typeInformationArg, VARIANT privatePropertiesArg)
{
    // The texts and the by-value VARIANTs are ours from here on, whatever happens.
    platform::unique_bstr ownName(nameArg);
    platform::unique_bstr ownGroupPath(groupPathArg);
    platform::unique_bstr ownDescription(descriptionArg);
    platform::unique_bstr ownStrId(strIdArg);
    platform::unique_variant ownTypeInformation(typeInformationArg);
    platform::unique_variant ownPrivateProperties(privatePropertiesArg);
    try {
        kind = kindArg;
        id = idArg;
        check(VariantCopy(&address, &addressArg));
        // release() hands each text from its holder to the member, so at every moment one of them
        // owns it and an exception frees it once.
        name = ownName.release();
        description = ownDescription.release();
        groupPath = ownGroupPath.release();
        strId = ownStrId.release();
        nameResourceId = nameResourceIdArg;
        varType = vt;
        checkKind = checkKindArg;

        check(VariantCopy(&minValue, &minArg));
        check(VariantCopy(&maxValue, &maxArg));
        check(VariantCopy(&defaultValue, &defaultArg));
        check(VariantCopy(&value, &valueArg));
        // The device value starts from the default argument, not from the current value.
        check(VariantCopy(&deviceValue, &defaultArg));
        check(VariantCopy(&enumeration, &enumerationArg));
        check(VariantCopy(&unit, &unitArg));
        check(VariantCopy(&expression, &expressionArg));
        persistent = persistentArg;
        flags = flagsArg;
        userLevel = userLevelArg;
        extraAttribute = extraArg;
        publishMask = publishMaskArg;
        onBeforeSet = onBeforeSetArg;
        onBeforeDeviceRead = onBeforeDeviceReadArg;
        onBeforeDeviceWrite = onBeforeDeviceWriteArg;
        onAfterSet = onAfterSetArg;
        onAfterDeviceRead = onAfterDeviceReadArg;
        onAfterDeviceWrite = onAfterDeviceWriteArg;
        itemKinds = itemKindsArg;
        typeInformation = ownTypeInformation.release();
        privateProperties = ownPrivateProperties.release();

        // Conversion waits until all arguments are copied. The value, device value and default end
        // up as varType or empty, while limits that do not convert stay as given, since the two
        // helpers treat failure differently.
        change_or_clear(value, varType);
        change_or_clear(deviceValue, varType);
        change_limit(minValue, varType);
        change_limit(maxValue, varType);
        change_or_clear(defaultValue, varType);

        // A text from the string table replaces the name passed in; if the resource is not found,
        // the passed name stays.
        if (nameResourceId != 0) {
            OLECHAR text[kNameResourceChars] = {};
            // LoadStringW returns the length without the terminator, so at most 255 characters
            // arrive here and longer texts are cut.
            const int n = LoadStringW(name_module(), nameResourceId, text, kNameResourceChars);
            if (n > 0) {
                BSTR loaded = SysAllocStringLen(text, static_cast<UINT>(n));
                if (!loaded)
                    _com_issue_error(E_OUTOFMEMORY);
                // The old name is freed after the new one has been allocated, so a failed
                // allocation leaves the member valid for Release.
                SysFreeString(name);
                name = loaded;
            }
        }
        // Without an id text of its own the record uses its name. This has to follow the resource
        // lookup so that the loaded name is the one taken.
        if (SysStringLen(strId) == 0 && SysStringLen(name) != 0)
            check(copy_text(strId, name));
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the members already filled
        // are freed here; the holders take care of the rest.
        Release();
        throw;
    }
}

ParInfo::ParInfo(const ParInfo& other)
{
    // The table covers the selectable fields; the id, callbacks and item kinds have no select bit
    // and are taken over one by one below.
    const HRESULT hr = CopyFieldsFrom(other, PIF_ALL_FIELDS);
    if (FAILED(hr)) {
        Release();
        _com_issue_error(hr);
    }
    id = other.id;
    onBeforeSet = other.onBeforeSet;
    onBeforeDeviceRead = other.onBeforeDeviceRead;
    onBeforeDeviceWrite = other.onBeforeDeviceWrite;
    onAfterSet = other.onAfterSet;
    onAfterDeviceRead = other.onAfterDeviceRead;
    onAfterDeviceWrite = other.onAfterDeviceWrite;
    itemKinds = other.itemKinds;
}

// The new record exchanges its initial state with other, so nothing is allocated and other keeps
// no claim on the moved texts and values.
ParInfo::ParInfo(ParInfo&& other) noexcept { swap(other); }

ParInfo& ParInfo::operator=(const ParInfo& other)
{
    if (this != &other) {
        // The copy may throw, but this record is not touched until the swap, which cannot. The old
        // content leaves with the temporary.
        ParInfo copy(other);
        swap(copy);
    }
    return *this;
}

ParInfo& ParInfo::operator=(ParInfo&& other) noexcept
{
    if (this != &other) {
        // Moving through a temporary frees the old content here at once; a direct swap would leave
        // it in other until that record is destroyed.
        ParInfo taken(std::move(other));
        swap(taken);
    }
    return *this;
}

ParInfo::~ParInfo() { Release(); }

// Exchanges texts and VARIANTs bit by bit without allocating. Moves and both assignments rest on
// it, so a member left out here would silently stay behind in all of them.
void ParInfo::swap(ParInfo& other) noexcept
{
    using std::swap;
    swap(kind, other.kind);
    swap(id, other.id);
    swap(strId, other.strId);
    swap(address, other.address);
    swap(name, other.name);
    swap(nameResourceId, other.nameResourceId);
    swap(description, other.description);
    swap(varType, other.varType);
    swap(checkKind, other.checkKind);
    swap(minValue, other.minValue);
    swap(maxValue, other.maxValue);
    swap(defaultValue, other.defaultValue);
    swap(value, other.value);
    swap(deviceValue, other.deviceValue);
    swap(enumeration, other.enumeration);
    swap(persistent, other.persistent);
    swap(flags, other.flags);
    swap(userLevel, other.userLevel);
    swap(extraAttribute, other.extraAttribute);
    swap(groupPath, other.groupPath);
    swap(publishMask, other.publishMask);
    swap(unit, other.unit);
    swap(expression, other.expression);
    swap(onBeforeSet, other.onBeforeSet);
    swap(onBeforeDeviceRead, other.onBeforeDeviceRead);
    swap(onBeforeDeviceWrite, other.onBeforeDeviceWrite);
    swap(onAfterSet, other.onAfterSet);
    swap(onAfterDeviceRead, other.onAfterDeviceRead);
    swap(onAfterDeviceWrite, other.onAfterDeviceWrite);
    swap(itemKinds, other.itemKinds);
    swap(typeInformation, other.typeInformation);
    swap(privateProperties, other.privateProperties);
}

// Maps one phase to its callback. Null is returned for an unknown phase as well as for a callback
// that is null, so the result must be tested before it is called.
ParamCallback ParInfo::CallbackOf(DWORD phase) const noexcept
{
    switch (phase) {
    case PCB_BEFORE_DEVICE_READ:
        return onBeforeDeviceRead;
    case PCB_AFTER_DEVICE_READ:
        return onAfterDeviceRead;
    case PCB_BEFORE_DEVICE_WRITE:
        return onBeforeDeviceWrite;
    case PCB_AFTER_DEVICE_WRITE:
        return onAfterDeviceWrite;
    case PCB_BEFORE_SET:
        return onBeforeSet;
    case PCB_AFTER_SET:
        return onAfterSet;
    default:
        return nullptr;
    }
}

// Copies the fields whose bits are set in mask; bits without a table row have no effect. Values
// are copied as they are, without conversion: selecting PIF_VALUE without PIF_VARTYPE brings the
// source's value type along while varType stays unchanged.
HRESULT ParInfo::CopyFieldsFrom(const ParInfo& source, DWORD mask) noexcept
{
    // Copying a record onto itself would lose its VARIANTs, because copy_field clears the target
    // before reading the source.
    if (&source == this)
        return S_OK;
    HRESULT hr = S_OK;
    // The fold runs through the table in order. An unselected field counts as success without
    // being copied, and the first failed copy short-circuits the rest with its code kept in hr.
    std::apply(
        [&](const auto&... field) {
            // Stops at the first failure: the fields before it stay copied.
            static_cast<void>(((!(mask & field.bit) || SUCCEEDED(hr = copy_field(this->*field.member,
                                                                                 source.*field.member))) &&
                               ...));
        },
        kSelectableFields);
    return FAILED(hr) ? hr : S_OK;
}

// Frees the owned texts and VARIANTs; numbers, flags and callbacks keep their values. Each text is
// set to null and each VARIANT to VT_EMPTY, so a second call finds nothing left to free.
void ParInfo::Release() noexcept
{
    for (BSTR* text : {&strId, &name, &description, &groupPath}) {
        SysFreeString(*text);
        *text = nullptr;
    }
    for (VARIANT* v : {&address, &minValue, &maxValue, &defaultValue, &value, &deviceValue, &enumeration, &unit,
                       &expression, &typeInformation, &privateProperties})
        VariantClear(v);
}
