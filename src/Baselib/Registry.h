// Registry access in the system's own terms, on a store of folders and small text files: each root
// is a folder, each key a folder within its parent key's folder, and a key's values live in one
// text file in the key's folder (".values"), each with its type.
//
//   HKEY_CLASSES_ROOT   $XDG_DATA_HOME/q5updater/registry  (else ~/.local/share/...), per user
//   HKEY_LOCAL_MACHINE  /var/lib/q5updater/registry        writable by root only
//
// Key paths are names separated by '\'. Key and value names compare without regard to the case of
// ASCII letters and keep the case they were created with. Every call opens what it needs and
// closes it again; callers never hold a key. Results: S_OK, or E_FAIL on any failure. A value is
// replaced by writing the whole values file beside the old one and renaming it over, so a failed or
// interrupted write leaves the old values intact; concurrent writers: the last one wins.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Os/WinTypes.h"

enum class HKEY : uint32_t {};
inline constexpr HKEY HKEY_CLASSES_ROOT = static_cast<HKEY>(0x80000000u);
inline constexpr HKEY HKEY_LOCAL_MACHINE = static_cast<HKEY>(0x80000002u);

inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// Creates every key along `path`: the first part, then the first two, and so on. A level that
// cannot be created is skipped and the deeper ones are still tried. Always S_OK: a write below a
// path that could not be created fails when it opens the key.
HRESULT CreateRegistryKey(HKEY root, const char* path);

// Creates the key path, opens the key with full access (read, write and search of its folder) and
// sets `name` (the empty name: the key's default value) to the `size` bytes at `data` with `type`.
HRESULT WriteRegistryValue(HKEY root, const char* path, const char* name, DWORD type,
                           const void* data, DWORD size);
// `text` as REG_SZ with its terminating zero (length + 1 bytes).
HRESULT WriteRegistryString(HKEY root, const char* path, const char* name, const char* text);
// `value` as REG_DWORD: 4 bytes in the machine's byte order.
HRESULT WriteRegistryDword(HKEY root, const char* path, const char* name, DWORD value);

// Reads a value of an existing key: its type and bytes (either pointer may be null). E_FAIL when
// the key or the value does not exist or cannot be read.
HRESULT ReadRegistryValue(HKEY root, const char* path, const char* name, DWORD* type,
                          std::string* data);

// Points `root` at another folder (tests); null returns it to its usual place.
void SetRegistryRootFolder(HKEY root, const char* folder);
// The folder that holds `root`'s keys now, or "" when it cannot be told (no home folder).
std::string GetRegistryRootFolder(HKEY root);
