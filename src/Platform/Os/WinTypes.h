// The handful of Windows scalar types and result codes the system was written with, so the code
// above the platform keeps its own vocabulary on Linux.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using COLORREF = uint32_t;  // 0x00BBGGRR
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using BOOL = int;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

inline constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// The device's own error codes travel as 0x80000000 + reply code.
inline constexpr HRESULT HResultFromReplyCode(uint8_t code) {
    return static_cast<HRESULT>(0x80000000u + code);
}

inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
