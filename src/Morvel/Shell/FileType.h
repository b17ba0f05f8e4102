// Registration of the .kst settings file type, run once at every start of the first instance.
//
// Two halves, both silent (no trace, no message) and both ignoring every failure:
// - the registry rows that tie ".kst" to the type "Q5 Updater file" and give that type the
//   updater's executable as its icon, written under HKEY_CLASSES_ROOT (per user) and
//   HKEY_LOCAL_MACHINE (root only: an ordinary user's writes there fail and are skipped);
// - the user's shared-mime-info package for *.kst (type application/x-q5-settings), written into
//   $XDG_DATA_HOME/mime/packages/, after which update-mime-database rebuilds the user's MIME
//   database, bounded in time so that it can never hold up the start.
// Nothing is deleted and nothing already present is changed except by writing the same content.
#pragma once

#include <cstdint>
#include <string>

#include "Baselib/Registry.h"
#include "Platform/Os/WinTypes.h"

// The file type's names, shared by the registry rows, the MIME package and the installed files.
inline constexpr const char* kSettingsFileTypeName = "Q5 Updater file";
inline constexpr const char* kSettingsMimeType = "application/x-q5-settings";
inline constexpr const char* kSettingsMimePackageFile = "q5updater.xml";
inline constexpr const char* kUpdaterIconName = "q5updater";

// The registry operations the registration uses. The default forwards to Baselib/Registry.h;
// tests derive from it to watch the order of the writes.
class CFileTypeStore {
  public:
    virtual ~CFileTypeStore() = default;
    virtual HRESULT CreateKey(HKEY root, const char* path) { return CreateRegistryKey(root, path); }
    virtual HRESULT WriteString(HKEY root, const char* path, const char* name, const char* text) {
        return WriteRegistryString(root, path, name, text);
    }
    virtual HRESULT WriteDword(HKEY root, const char* path, const char* name, DWORD value) {
        return WriteRegistryDword(root, path, name, value);
    }
};

// The executable's path for the icon: `argument0` built against `programDirectory` by the path
// rule with the default extension "exe" (appended only when the file name part has none, so a
// Linux executable named q5updater becomes q5updater.exe; kept on purpose: the rows are the ones
// the program has always written, and whatever reads them expects that value), made absolute. ""
// when the path cannot be built (null or over-long input, or a relative directory with no current
// directory).
std::string FileTypeExecutablePath(const char* argument0, const char* programDirectory);

// The icon reference: the executable's path between two double quotes, then ",0".
std::string FileTypeIconReference(const char* argument0, const char* programDirectory);

// The ten registry writes of the registration, in their fixed order, with the icon reference
// given. Every result is ignored: a write that fails is skipped and the rest still run.
void WriteFileTypeKeys(const std::string& iconReference, CFileTypeStore& store);

// The shared-mime-info package for *.kst, as written into the user's folder and installed.
std::string MimePackageText();

// Where and how the MIME half runs. The defaults are those of a real start.
struct MimeRegistration {
    // The user's data folder: $XDG_DATA_HOME when absolute, else $HOME/.local/share. Empty: the
    // MIME half is skipped.
    std::string dataHome;
    // The database tool, looked up in PATH when it has no '/'. Missing: the package is still
    // written and the tool is tried again at the next start.
    std::string updateProgram = "update-mime-database";
    // How long the start waits for the tool at most; a tool still running then is killed. Counted
    // on the program's clock (Platform/Os/Clock.h): run the registration before any virtual clock
    // is installed, or the bound passes at once.
    uint32_t timeoutMs = 5000;
};

// The default registration: the user's data folder from the environment.
MimeRegistration DefaultMimeRegistration();

// Writes the MIME package when its content differs from what is there (beside it, then renamed
// over it) and runs the database tool on <dataHome>/mime when the package changed or the database
// is missing or older than the package (a run that failed or was cut short at an earlier start).
// Returns true when the tool was started and ended with status 0 (for tests; the start ignores it).
bool RegisterMimeType(const MimeRegistration& registration);

// The whole registration as the main window runs it at start: the registry rows with the icon
// reference from `argument0` (the program's argument 0) and `programDirectory`
// (GetProgramDirectory()), then the user's MIME package with the default registration.
void RegisterFileType(const char* argument0, const char* programDirectory);
