// The results of a polling-address change (IHARTCommChannel::ChangeAddress), which the
// slave-address control turns into its status texts.
#pragma once

#include "platform/types.h"

inline constexpr HRESULT E_CHADD_TARGET_EXISTS = static_cast<HRESULT>(0xD0120001);
inline constexpr HRESULT E_CHADD_NO_SOURCE = static_cast<HRESULT>(0xD0120002);
inline constexpr HRESULT E_CHADD_FAILED = static_cast<HRESULT>(0xD0120003);
inline constexpr HRESULT E_CHADD_NO_DEV_AT_NEW_ADDR = static_cast<HRESULT>(0xD0120004);
inline constexpr HRESULT E_CHADD_DEV_HAS_CONNECTION = static_cast<HRESULT>(0xD0120005);
// Never the channel's answer: the control's own when it finds no channel.
inline constexpr HRESULT E_CHADD_NO_CHANNEL = static_cast<HRESULT>(0xD0120006);
inline constexpr HRESULT E_CHADD_ADDR_OUT_OF_RANGE = static_cast<HRESULT>(0xD0120007);
