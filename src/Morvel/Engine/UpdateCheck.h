// The checks that come before an update or restore is written: the file is opened, its header
// read and tested against the region, the version question decided; after the user's answer the
// whole file is read, its CRC checked and its data converted to host-order words. The strip's
// ForceUpdate and q5cli share it; each shows the outcome in its own way with the texts below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Morvel/Engine/SettingsFile.h"
#include "Platform/Os/Translate.h"

class CNVMemMap;

// A message the user sees: its text and caption as the message box shows them.
struct UserMessage {
    const char* text;  // English, as traces and the catalogue know them
    const char* caption;
    // In the user's language.
    std::string Text() const { return os::Tr("Messages", text); }
    std::string Caption() const { return os::Tr("Messages", caption); }
};

inline constexpr UserMessage MSG_NOT_COMPATIBLE = {
    Q5_TR_NOOP("Messages", "The selected file is not compatible. Please select a compatible file."),
    Q5_TR_NOOP("Messages", "File Not Compatible")};
inline constexpr UserMessage MSG_OLDER_VERSION = {
    Q5_TR_NOOP("Messages",
               "The selected file contains an older version than is already installed. Do you "
               "really want to "
               "overwrite the newer version?"),
    Q5_TR_NOOP("Messages", "Newer Version installed")};
inline constexpr UserMessage MSG_SAME_VERSION = {
    Q5_TR_NOOP("Messages",
               "The selected file contains the same version that is already installed. Do you "
               "really want to "
               "overwrite the installed version?"),
    Q5_TR_NOOP("Messages", "Same Version installed")};
inline constexpr UserMessage MSG_UPDATE_DONE = {
    Q5_TR_NOOP("Messages", "Update/Restore was successful."),
    Q5_TR_NOOP("Messages", "Update done")};
inline constexpr UserMessage MSG_UPDATE_ERROR = {
    Q5_TR_NOOP("Messages",
               "There has been an error with the update. Please click OK and power cycle your G8 "
               "and Q5 (if "
               "connected) and try the update again."),
    Q5_TR_NOOP("Messages", "Update error")};

// A file given on the command line (or handed over by a later start) that fits no region.
inline constexpr const char* kNotCompatibleFormat =
    Q5_TR_NOOP("Messages", "The command line file '%1' is not compatible.");
inline constexpr const char* kNotCompatibleCaption = Q5_TR_NOOP("Messages", "File Not Compatible");

enum class UpdateOutcome {
    Ready,          // Open: no question to ask, go on with Load; Load: the data is ready
    AskOlder,       // Open: ask MSG_OLDER_VERSION; on Yes go on with Load
    AskSame,        // Open: ask MSG_SAME_VERSION; on Yes go on with Load
    NotCompatible,  // show MSG_NOT_COMPATIBLE; Why() tells which check refused the file
};

enum class RefusalReason {
    None,
    NotAFile,  // a folder, FIFO, socket or device node: never opened, so never waited on
    CantOpen,
    HeaderReadFailed,
    TooBig,
    TypeMismatch,
    NoData,       // the header's length leaves no data bytes
    PartialWord,  // the data is not a whole number of 32-bit words
    SeekFailed,
    ReadFailed,
    CrcError,
};
// A short plain description of a reason, for q5cli's own line under the system's message.
const char* Describe(RefusalReason reason);  // English, for traces
// The same with the system's own words for `error` (an errno value; 0: none) after it.
std::string Describe(RefusalReason reason, int error);

// Opens `path` for reading only when it is a regular file, without waiting on what is not one (a
// FIFO would block the open). Null with `why` NotAFile or CantOpen otherwise, and the errno of a
// failed open in `*error` when given.
FILE* OpenSettingsFile(const std::string& path, RefusalReason& why, int* error = nullptr);

class CUpdateCheck {
  public:
    CUpdateCheck() = default;
    ~CUpdateCheck() { Close(); }
    CUpdateCheck(const CUpdateCheck&) = delete;
    CUpdateCheck& operator=(const CUpdateCheck&) = delete;

    // Opens `resolvedPath` (the caller has made it absolute) and checks the header against `map`:
    // header read, size, type, whole words of data, then the version relation. Writes the traces
    // of each refusal.
    // Ready, AskOlder, AskSame or NotCompatible (the file is closed then).
    UpdateOutcome Open(const std::string& resolvedPath, const CNVMemMap& map);

    // After Ready or a Yes to the question: reads the whole file of the header's length, checks
    // its CRC and converts the data to host-order words. Ready or NotCompatible. The file is closed
    // either way.
    UpdateOutcome Load();

    // Closes the file and releases the image; what Open left is forgotten.
    void Close();

    const SettingsFileHeader& Header() const { return m_header; }
    RefusalReason Why() const { return m_reason; }
    // The errno of the open that failed (CantOpen), else 0.
    int SystemError() const { return m_error; }
    const std::string& Path() const { return m_path; }
    // After Load returned Ready: the data words (host order) and their length in bytes, the
    // header's length - 48, a non-zero multiple of 4 (Open refuses any other).
    const uint32_t* Data() const;
    uint32_t DataBytes() const { return m_header.length - SETTINGS_HEADER_SIZE; }

  private:
    UpdateOutcome Refuse(RefusalReason reason);

    FILE* m_file = nullptr;
    std::string m_path;
    SettingsFileHeader m_header;
    RefusalReason m_reason = RefusalReason::None;
    int m_error = 0;
    std::vector<uint32_t> m_image;  // the whole file, `length` bytes, as words
};

// The proposed backup file name: "%s_%s_%s.kst" of the device name, region name and version,
// with every ":", "?", "*" and blank replaced by "_", then "/" and the control characters as well
// (they cannot stand in a file name here, or should not).
std::string ProposedBackupName(const CNVMemMap& map);

// The file title of a path: its last component up to, not including, its first ".".
std::string BackupFileTitle(const std::string& path);

// The backup outcome texts ("Backed up %s: %s as '%s'" / "Backup Succeeded" and
// "Backup of %s: %s failed." / "Backup Failed").
std::string BackupSucceededText(const CNVMemMap& map, const std::string& path);
inline constexpr const char* BACKUP_SUCCEEDED_CAPTION = Q5_TR_NOOP("Messages", "Backup Succeeded");
std::string BackupFailedText(const CNVMemMap& map);
// A backup target refused before the device is read (CheckBackupTarget's reason).
std::string BackupRefusedText(const std::string& reason);
inline constexpr const char* BACKUP_FAILED_CAPTION = Q5_TR_NOOP("Messages", "Backup Failed");
