/*
 * Maps registry keys onto folders and each key's values onto one text file inside that key's
 * folder. OpenKey resolves a root to its folder through GetRegistryRootFolder and walks the
 * backslash-separated path with ChildKey. ChildKey finds a child folder by its exact encoded name,
 * then by a case-insensitive scan, and creates it only when asked. Writers load the whole values
 * file into Value records, replace or append one record and save the whole list back; readers load
 * it and search it. The only shared state is the per-root override table, set by
 * SetRegistryRootFolder and read on every call.
 */
#include "Baselib/Registry.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Baselib/argcargv.h"
#include "Baselib/filefiofn.h"

namespace {

// The leading dot keeps this file apart from key folders: DecodeKeyName rejects every entry that
// starts with '.', and EncodeKeyName escapes a leading dot in a key name.
constexpr const char* kValuesFile = ".values";
// The platform's own limits: key names of 255 characters; and a bound on what one key may hold,
// so that a damaged or foreign values file is refused instead of read whole.
constexpr size_t kMaxKeyName = 255;
// 1 << 20 bytes. WriteRegistryValue also uses it to bound a single value, and SaveValues to bound
// the formatted file.
constexpr off_t kMaxValuesFile = 1 << 20;

// `set` tells an override to the empty folder apart from no override. An empty override makes
// GetRegistryRootFolder return "", so every call on that root fails.
struct RootOverride {
    bool set = false;
    std::string folder;
};
RootOverride g_overrides[2];

// Only HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE have a slot. Any other root gets null, so
// GetRegistryRootFolder returns "" and every call on that root fails.
RootOverride* OverrideFor(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) {
        return &g_overrides[0];
    }
    if (root == HKEY_LOCAL_MACHINE) {
        return &g_overrides[1];
    }
    return nullptr;
}

unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Lengths must match first. Bytes are then compared after folding only A-Z, so "Key" and "KEY"
// match while non-ASCII bytes must be equal.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Returns -1 for '\0' as well, which lets callers stop at the end of a string without a separate
// check.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Key names become folder names: '%', '/' and a leading '.' are written as %XX, so that no name
// can climb out of its key ("..") or meet the values file.
std::string EncodeKeyName(const std::string& name) {
    // Example: ".a/b%" becomes "%2Ea%2Fb%25". A dot later in the name stays as it is.
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '%' || c == '/' || (i == 0 && c == '.')) {
            char escaped[4];
            // Four bytes hold '%', two hex digits and the terminator.
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// Turns a folder entry back into a key name. It refuses ".", ".." and the values file (every entry
// with a leading dot), and any '%' not followed by two hex digits.
bool DecodeKeyName(const char* entry, std::string& name) {
    name.clear();
    if (entry[0] == '.') {
        return false;
    }
    for (const char* p = entry; *p != '\0'; ++p) {
        if (*p != '%') {
            name += *p;
            continue;
        }
        const int high = HexDigit(p[1]);
        // low is read only when high is valid. A '%' at the very end meets '\0' in p[1], and p[2]
        // is then never read.
        const int low = high < 0 ? -1 : HexDigit(p[2]);
        if (low < 0) {
            return false;
        }
        name += static_cast<char>(high * 16 + low);
        // This moves onto the low digit; the loop's ++p then steps past it.
        p += 2;
    }
    return true;
}

// The folder of the child key `name` of the key at `folder`, created when asked to.
bool ChildKey(std::string& folder, const std::string& name, bool create) {
    // The empty name, which comes from a doubled or trailing '\' in a path, is refused, as is any
    // name over 255 characters.
    if (name.empty() || name.size() > kMaxKeyName) {
        return false;
    }
    const std::string encoded = EncodeKeyName(name);
    // Escaping can triple a name: 255 '%' signs encode to 765 bytes and fail the NAME_MAX check.
    if (encoded.size() > NAME_MAX || folder.size() + 1 + encoded.size() >= PATH_MAX) {
        return false;
    }
    if (IsFolder(folder + "/" + encoded)) {
        folder += "/" + encoded;
        return true;
    }
    // The case-insensitive scan lets "Foo" reach an existing "FOO" folder instead of making a
    // second key. A directory that cannot be opened just skips the scan.
    if (DIR* dir = opendir(folder.c_str())) {
        std::string found;
        std::string decoded;
        while (const dirent* entry = readdir(dir)) {
            if (DecodeKeyName(entry->d_name, decoded) && SameName(decoded, name) &&
                IsFolder(folder + "/" + entry->d_name)) {
                found = entry->d_name;
                break;
            }
        }
        closedir(dir);
        if (!found.empty()) {
            folder += "/" + found;
            return true;
        }
    }
    if (!create) {
        return false;
    }
    const std::string child = folder + "/" + encoded;
    // EEXIST on a folder means it was created after the checks above, and that counts as success.
    if (mkdir(child.c_str(), 0755) != 0 && !(errno == EEXIST && IsFolder(child))) {
        return false;
    }
    folder = child;
    return true;
}

// The folder of the key `path` under `root`.
bool OpenKey(HKEY root, const char* path, bool create, std::string& folder) {
    folder = GetRegistryRootFolder(root);
    // The root folder, with its parents, is made only when creating; a read never creates it.
    if (folder.empty() || (create ? !MakeFolders(folder, 0755) : !IsFolder(folder))) {
        return false;
    }
    if (path == nullptr) {
        path = "";
    }
    if (path[0] == '\0') {
        return true;  // the root itself
    }
    // Each part between backslashes descends one level, so "A\B" opens A and then B inside it. Any
    // level that is missing, or cannot be made, fails the whole path.
    for (const char* part = path;;) {
        const char* end = std::strchr(part, '\\');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        if (!ChildKey(folder, std::string(part, length), create)) {
            return false;
        }
        if (end == nullptr) {
            return true;
        }
        part = end + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// The values file: one line per value, "TYPE<tab>NAME<tab>DATA", where TYPE is REG_SZ, REG_DWORD,
// REG_BINARY or a number, a 4-byte REG_DWORD's DATA is 0x%08x and every other NAME and DATA is
// text with '\' written as "\\" and each byte outside 0x20..0x7E as \xHH. A REG_DWORD of any other
// length has every byte as \xHH, so that its text never reads as the 0x%08x form.

struct Value {
    // An unparsed record is written back unchanged and never matches a name in reads or writes.
    bool parsed = false;
    std::string line;  // kept as it stands when it cannot be read
    DWORD type = 0;
    std::string name;
    std::string data;
};

// Tab and newline fall below 0x20 and become \x09 and \x0a, so neither a name nor data can split a
// line. With everyByte set, every byte becomes \xHH, backslash included.
std::string Escape(const std::string& bytes, bool everyByte = false) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' && !everyByte) {
            out += "\\\\";
        } else if (everyByte || byte < 0x20 || byte > 0x7E) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// After a backslash, only a second backslash or x plus two hex digits is accepted. Anything else,
// such as a lone trailing backslash, makes the field unreadable.
bool Unescape(const std::string& text, std::string& bytes) {
    bytes.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
                   HexDigit(text[i + 3]) >= 0) {
            bytes += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

std::string TypeText(DWORD type) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_BINARY:
            return "REG_BINARY";
        default:
            return std::to_string(type);
    }
}

// At most 10 digits are allowed, so stoull cannot overflow. The 10-digit values above 0xFFFFFFFF,
// such as "4294967296", are refused afterwards.
bool ParseType(const std::string& text, DWORD& type) {
    if (text == "REG_SZ") {
        type = REG_SZ;
    } else if (text == "REG_DWORD") {
        type = REG_DWORD;
    } else if (text == "REG_BINARY") {
        type = REG_BINARY;
    } else {
        if (text.empty() || text.size() > 10 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const unsigned long long number = std::stoull(text);
        if (number > 0xFFFFFFFFull) {
            return false;
        }
        type = static_cast<DWORD>(number);
    }
    return true;
}

std::string FormatValue(const Value& value) {
    if (!value.parsed) {
        return value.line;
    }
    std::string data;
    // The 4 bytes are read back as one DWORD in machine order, so a stored 1 is written as
    // "0x00000001".
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), 4);
        char text[11];
        std::snprintf(text, sizeof text, "0x%08x", number);
        data = text;
    } else {
        // A REG_DWORD of any other length starts with "\x", so ParseValue never reads it as the 0x
        // form. For example, 2 bytes 01 02 become "\x01\x02".
        data = Escape(value.data, value.type == REG_DWORD);
    }
    return TypeText(value.type) + "\t" + Escape(value.name) + "\t" + data;
}

Value ParseValue(const std::string& line) {
    Value value;
    value.line = line;
    const size_t tab1 = line.find('\t');
    // A line with fewer than two tabs is left unparsed and kept as it stands.
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || !ParseType(line.substr(0, tab1), value.type) ||
        !Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1), value.name)) {
        return value;
    }
    const std::string data = line.substr(tab2 + 1);
    // The data must be exactly "0x" plus 8 hex digits, which always fit in an unsigned long. The
    // number goes back into 4 bytes in machine order, the reverse of FormatValue.
    if (value.type == REG_DWORD && data.size() == 10 && data.compare(0, 2, "0x") == 0 &&
        data.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
        const DWORD number = static_cast<DWORD>(std::stoul(data.substr(2), nullptr, 16));
        value.data.assign(reinterpret_cast<const char*>(&number), 4);
        value.parsed = true;
    } else {
        value.parsed = Unescape(data, value.data);
    }
    return value;
}

// Reads the key's values; a missing file is an empty key. False when the file cannot be read.
bool LoadValues(const std::string& folder, std::vector<Value>& values) {
    values.clear();
    const std::string path = folder + "/" + kValuesFile;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // Only a missing file means an empty key; any other stat failure is an error.
        return errno == ENOENT;
    }
    // A non-regular file, or one over 1 MiB, is refused before it is read.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxValuesFile) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        // Blank lines are dropped, so they disappear on the next save.
        if (!line.empty()) {
            values.push_back(ParseValue(line));
        }
    }
    // getline stopping at end of file sets failbit and eofbit, which is normal; only badbit means
    // a read error.
    return !file.bad();
}

// Writes the values beside the old file and renames them over it.
bool SaveValues(const std::string& folder, const std::vector<Value>& values) {
    std::string content;
    for (const Value& value : values) {
        content += FormatValue(value);
        content += '\n';
    }
    // This is checked after formatting because escaping makes text longer than the raw bytes: each
    // byte written as \xHH takes 4 characters.
    if (content.size() > static_cast<size_t>(kMaxValuesFile)) {
        return false;
    }
    return ReplaceFileContents(folder + "/" + kValuesFile, content);
}

// The key folder needs read, write and search rights, and the values file, if it exists, read and
// write rights. A missing file passes because saving creates it.
bool FullAccess(const std::string& folder) {
    if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
        return false;
    }
    const std::string values = folder + "/" + kValuesFile;
    return access(values.c_str(), F_OK) != 0 || access(values.c_str(), R_OK | W_OK) == 0;
}

}  // namespace

// Null clears the override. Roots without a slot are ignored.
void SetRegistryRootFolder(HKEY root, const char* folder) {
    if (RootOverride* entry = OverrideFor(root)) {
        entry->set = folder != nullptr;
        entry->folder = folder != nullptr ? folder : "";
    }
}

std::string GetRegistryRootFolder(HKEY root) {
    const RootOverride* entry = OverrideFor(root);
    if (entry == nullptr) {
        return std::string();
    }
    if (entry->set) {
        return entry->folder;
    }
    // The machine root has a fixed folder. The per-user root lives under the user's data folder
    // and is "" when that folder cannot be found.
    if (root == HKEY_LOCAL_MACHINE) {
        return "/var/lib/q5updater/registry";
    }
    const std::string data = GetUserDataFolder();
    return data.empty() ? data : data + "/q5updater/registry";
}

HRESULT CreateRegistryKey(HKEY root, const char* path) {
    CArgcArgv parts;
    // Splits at '\' with '"' as the quote and no trimming, then opens a growing prefix with
    // create: "A\B\C" opens "A", "A\B" and "A\B\C". Each OpenKey walks again from the root, and
    // its result is ignored.
    parts.Split(path, '"', '\\', false);
    std::string key;
    std::string folder;
    for (int k = 0; k < parts.GetCount(); ++k) {
        if (k > 0) {
            key += '\\';
        }
        key += parts.GetAt(k);
        OpenKey(root, key.c_str(), true, folder);
    }
    return S_OK;
}

HRESULT WriteRegistryValue(HKEY root, const char* path, const char* name, DWORD type,
                           const void* data, DWORD size) {
    // Null data is allowed only for an empty value. The size is bounded before anything is copied.
    if ((data == nullptr && size != 0) || size > static_cast<DWORD>(kMaxValuesFile)) {
        return E_FAIL;
    }
    // Keys are created first and then opened without create, so a level that could not be made
    // fails here.
    CreateRegistryKey(root, path);
    std::string folder;
    std::vector<Value> values;
    if (!OpenKey(root, path, false, folder) || !FullAccess(folder) || !LoadValues(folder, values)) {
        return E_FAIL;
    }
    Value value;
    value.parsed = true;
    value.type = type;
    value.name = name != nullptr ? name : "";
    if (size > 0) {
        value.data.assign(static_cast<const char*>(data), size);
    }
    bool replaced = false;
    // The first parsed record with the same name, ignoring ASCII case, is replaced. Unparsed lines
    // never match and are saved unchanged.
    for (Value& old : values) {
        if (old.parsed && SameName(old.name, value.name)) {
            value.name = old.name;  // a value keeps the case it was created with
            old = value;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        values.push_back(value);
    }
    return SaveValues(folder, values) ? S_OK : E_FAIL;
}

HRESULT WriteRegistryString(HKEY root, const char* path, const char* name, const char* text) {
    if (text == nullptr) {
        return E_FAIL;
    }
    // The size counts the terminating zero, so "ab" is stored as 3 bytes.
    return WriteRegistryValue(root, path, name, REG_SZ, text,
                              static_cast<DWORD>(std::strlen(text) + 1));
}

HRESULT WriteRegistryDword(HKEY root, const char* path, const char* name, DWORD value) {
    return WriteRegistryValue(root, path, name, REG_DWORD, &value, sizeof value);
}

HRESULT ReadRegistryValue(HKEY root, const char* path, const char* name, DWORD* type,
                          std::string* data) {
    std::string folder;
    std::vector<Value> values;
    // There is no FullAccess check: a read needs only that the key opens and the file loads.
    if (!OpenKey(root, path, false, folder) || !LoadValues(folder, values)) {
        return E_FAIL;
    }
    const std::string wanted = name != nullptr ? name : "";
    // The first matching parsed record wins.
    for (const Value& value : values) {
        if (value.parsed && SameName(value.name, wanted)) {
            if (type != nullptr) {
                *type = value.type;
            }
            if (data != nullptr) {
                *data = value.data;
            }
            return S_OK;
        }
    }
    return E_FAIL;
}
