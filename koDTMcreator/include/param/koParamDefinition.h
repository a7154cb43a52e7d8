// The parameter definition calls behind the handler's AddStringParameter, AddNumericParameter and
// AddEnumerationParameter: a definition given as narrow (UTF-8) texts and numbers becomes a
// `ParInfo` inserted into a collection. A definition that does not fit its type is stored all the
// same and flagged: PF_UNCHECKED for texts that do not convert, PF_INVALID for numbers outside
// their type or limits. Nothing is refused; an allocation failure raises _com_error or bad_alloc.
#pragma once

#include "param/koParamCollection.h"

namespace kofdt {

// Where a definition reports a problem (an address that cannot be converted): a plain text.
struct ParamTraceSink {
    void* context = nullptr;
    void (*report)(void* context, const char* text) = nullptr;

    void operator()(const char* text) const
    {
        if (report)
            report(context, text);
    }
};

// The six callbacks of a definition, in the order the definition calls take them.
struct ParamCallbacks {
    ParamCallback onBeforeSet = nullptr;
    ParamCallback onBeforeDeviceRead = nullptr;
    ParamCallback onBeforeDeviceWrite = nullptr;
    ParamCallback onAfterSet = nullptr;
    ParamCallback onAfterDeviceRead = nullptr;
    ParamCallback onAfterDeviceWrite = nullptr;
};

// What the three calls share after their particular arguments.
struct ParamCommonArgs {
    BOOL persistent;
    ULONG flags;
    ULONG userLevel;
    ULONG extraAttribute;
    const char* groupPath;
    ULONG publishMask;
    const char* description;
    const char* expression;
    ParamCallbacks callbacks;
    const char* strId;
    ULONG itemKinds;
    const char* typeInformation;
    const char* privateProperties;
};

// Limits, default and value as texts converted to vt (limits of array types as VT_UI4 element
// counts, falling back to vt when either does not read as a count); PF_UNCHECKED joins *flags when
// any text does not convert. Otherwise an array value is resized to the minimum's element count.
void DefineValueLimits(const char* minText, const char* maxText, const char* defaultText, const char* valueText,
                       VARTYPE vt, VARIANT* minValue, VARIANT* maxValue, VARIANT* defaultValue, VARIANT* value,
                       ULONG* flags);

// Limits, default and value as doubles converted to vt (limits of array types to VT_UI4 element
// counts); PF_INVALID joins *flags when a conversion fails, minimum > maximum, or (only when
// maximum > minimum) the default or value lies outside them.
void CheckNumericLimits(double minValue, double maxValue, double defaultValue, double value, VARTYPE vt,
                        VARIANT* minOut, VARIANT* maxOut, VARIANT* defaultOut, VARIANT* valueOut, ULONG* flags);

void DefineStringParameter(const ParamTraceSink& trace, CParamCollection* collection, ULONG kind, ULONG id,
                           LONG address, const char* name, ULONG nameResourceId, VARTYPE vt, const char* minText,
                           const char* maxText, const char* defaultText, const char* valueText, USHORT checkKind,
                           const char* const* enumeration, LONG unit, const ParamCommonArgs& common);

void DefineNumericParameter(const ParamTraceSink& trace, CParamCollection* collection, ULONG kind, ULONG id,
                            LONG address, const char* name, ULONG nameResourceId, VARTYPE vt, double minValue,
                            double maxValue, double defaultValue, double value, USHORT checkKind,
                            const char* const* enumeration, LONG unit, const ParamCommonArgs& common);

void DefineEnumerationParameter(const ParamTraceSink& trace, CParamCollection* collection, ULONG kind, ULONG id,
                                const char* address, const char* name, ULONG nameResourceId, VARTYPE vt,
                                USHORT checkKind, const char* const* enumeration, ULONG defaultValue, ULONG value,
                                const char* unit, const ParamCommonArgs& common);

}  // namespace kofdt
