/*
 * Checks a settings file before an update or restore, then loads it, and builds the texts and file
 * names used around backups. Open and Load share one CUpdateCheck: Open resets what an earlier use
 * left, checks the header against the region and leaves the file open when it is not refused. Load
 * then reads the whole file through that same handle, checks the CRC and turns the data into
 * host-order words. Every refusal goes through Refuse, so a NotCompatible outcome always leaves
 * the file closed and the image released.
 */
#include "Morvel/Engine/UpdateCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "Morvel/Protocol/NVMemMap.h"
#include "Platform/Os/Trace.h"
#include "Platform/Os/Translate.h"

// Each branch returns the English text only marked for translation; callers that show it translate
// it, as the two-argument overload does.
const char* Describe(RefusalReason reason) {
    switch (reason) {
        case RefusalReason::None:
            return Q5_TR_NOOP("Refusal", "no problem");
        case RefusalReason::NotAFile:
            return Q5_TR_NOOP("Refusal",
                              "it is not a regular file (a folder, FIFO, socket or device node)");
        case RefusalReason::CantOpen:
            return Q5_TR_NOOP("Refusal", "the file cannot be opened");
        case RefusalReason::HeaderReadFailed:
            return Q5_TR_NOOP("Refusal", "the file is shorter than a settings file header");
        case RefusalReason::TooBig:
            return Q5_TR_NOOP("Refusal", "the file is too big for the region");
        case RefusalReason::TypeMismatch:
            return Q5_TR_NOOP("Refusal", "the file type does not match the region");
        case RefusalReason::NoData:
            return Q5_TR_NOOP("Refusal", "the file holds no data");
        case RefusalReason::PartialWord:
            return Q5_TR_NOOP("Refusal", "the file's data is not a whole number of 4-byte words");
        case RefusalReason::SeekFailed:
            return Q5_TR_NOOP("Refusal", "the file cannot be read again from its start");
        case RefusalReason::ReadFailed:
            return Q5_TR_NOOP("Refusal", "the file is shorter than its header says");
        case RefusalReason::CrcError:
            return Q5_TR_NOOP("Refusal", "the file's CRC does not match its content");
    }
    // Reached only for a value outside the enumerators, since every enumerator returns inside the
    // switch.
    return Q5_TR_NOOP("Refusal", "unknown");
}

std::string Describe(RefusalReason reason, int error) {
    std::string text = os::Tr("Refusal", Describe(reason));
    if (error != 0) {
        // The errno text follows the translated reason, e.g. "the file cannot be opened (No such
        // file or directory)"; with 0 the reason stands alone.
        text += std::string(" (") + std::strerror(error) + ")";
    }
    return text;
}

FILE* OpenSettingsFile(const std::string& path, RefusalReason& why, int* error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so the regular-file test
    // below can still run and refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error != nullptr) {
            *error = errno;
        }
        why = RefusalReason::CantOpen;
        return nullptr;
    }
    struct stat info {};
    // A failed fstat is reported as NotAFile too, and in neither case is `*error` set.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        why = RefusalReason::NotAFile;
        return nullptr;
    }
    (void)::fcntl(fd, F_SETFL, 0);
    // The non-blocking flag set for the open was cleared just before, so reads through this stream
    // wait for their data as usual.
    FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        if (error != nullptr) {
            *error = errno;
        }
        ::close(fd);
        // The descriptor is closed here because fdopen did not take it over.
        why = RefusalReason::CantOpen;
    }
    return stream;
}

UpdateOutcome CUpdateCheck::Refuse(RefusalReason reason) {
    m_reason = reason;
    Close();
    return UpdateOutcome::NotCompatible;
}

void CUpdateCheck::Close() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // shrink_to_fit gives the image's memory back, not only its contents.
    m_image.clear();
    m_image.shrink_to_fit();
}

const uint32_t* CUpdateCheck::Data() const {
    // The data starts after the header's words, so an image no longer than the header (or empty,
    // before Load) gives null.
    return m_image.size() > SETTINGS_HEADER_SIZE / 4 ? m_image.data() + SETTINGS_HEADER_SIZE / 4
                                                     : nullptr;
}

UpdateOutcome CUpdateCheck::Open(const std::string& resolvedPath, const CNVMemMap& map) {
    // A reused object starts clean: no earlier file, reason, errno or header survives into this
    // check.
    Close();
    m_path = resolvedPath;
    m_reason = RefusalReason::None;
    m_error = 0;
    m_header = SettingsFileHeader{};
    RefusalReason why = RefusalReason::None;
    m_file = OpenSettingsFile(resolvedPath, why, &m_error);
    if (m_file == nullptr) {
        Trace("CStripChild::ForceUpdate: Can't open file '%s'\n", resolvedPath.c_str());
        return Refuse(why);
    }
    if (!ReadSettingsFileHeader(m_file, m_header)) {
        Trace("CStripChild::ForceUpdate: read failed\n");
        return Refuse(RefusalReason::HeaderReadFailed);
    }
    if (!SettingsFileSizeFits(m_header, map)) {
        Trace("CStripChild::ForceUpdate: File '%s' is too big: length = %d, space = %d\n",
              resolvedPath.c_str(), static_cast<int>(m_header.length),
              static_cast<int>(map.maxSize));
        return Refuse(RefusalReason::TooBig);
    }
    if (!SettingsFileTypeFits(m_header, map)) {
        Trace(
            "CStripChild::ForceUpdate: File '%s' types don't match: file type = %x, block type "
            "= %x\n",
            resolvedPath.c_str(), m_header.fileType, static_cast<unsigned>(map.fileType));
        return Refuse(RefusalReason::TypeMismatch);
    }
    // The device is written and read back in whole words: the last bytes of a ragged file would
    // never reach it, and an empty one would only cost the device a needless backup and reset.
    const uint32_t dataBytes = m_header.length - SETTINGS_HEADER_SIZE;
    if (dataBytes == 0 || dataBytes % 4 != 0) {
        Trace("CStripChild::ForceUpdate: File '%s' holds %u data bytes, not whole words\n",
              resolvedPath.c_str(), static_cast<unsigned>(dataBytes));
        return Refuse(dataBytes == 0 ? RefusalReason::NoData : RefusalReason::PartialWord);
    }
    // Only an older or equal version asks the user; a newer one, or versions that cannot be
    // compared, go straight to Ready, and in every case the file stays open for Load.
    switch (CompareVersions(m_header.VersionText(), map.version)) {
        case VersionRelation::Older:
            return UpdateOutcome::AskOlder;
        case VersionRelation::Same:
            return UpdateOutcome::AskSame;
        case VersionRelation::Newer:
        case VersionRelation::NotCompared:
            break;
    }
    return UpdateOutcome::Ready;
}

UpdateOutcome CUpdateCheck::Load() {
    if (m_file == nullptr) {
        // Load without a successful Open refuses with the reason Open recorded, or CantOpen when
        // none was recorded.
        return Refuse(m_reason == RefusalReason::None ? RefusalReason::CantOpen : m_reason);
    }
    // Open already read the header through this stream, so it is rewound to read the whole file,
    // header included.
    if (std::fseek(m_file, 0, SEEK_SET) != 0) {
        Trace("CStripChild::ForceUpdate: fseek failed\n");
        return Refuse(RefusalReason::SeekFailed);
    }
    const size_t length = m_header.length;
    // A header that claims more than the file holds fails as a short read would, without first
    // allocating what it claims.
    struct stat info {};
    if (::fstat(::fileno(m_file), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) < length) {
        Trace("CStripChild::ForceUpdate: fread failed\n");
        return Refuse(RefusalReason::ReadFailed);
    }
    try {
        // Rounded up to whole words: a length of 58 gives 15 words (60 bytes), whose last bytes
        // stay zero.
        m_image.assign((length + 3) / 4, 0);
    } catch (const std::bad_alloc&) {
        Trace("CStripChild::ForceUpdate: fread failed\n");
        return Refuse(RefusalReason::ReadFailed);
    }
    auto* bytes = reinterpret_cast<uint8_t*>(m_image.data());
    if (std::fread(bytes, 1, length, m_file) != length) {
        Trace("CStripChild::ForceUpdate: fread failed\n");
        return Refuse(RefusalReason::ReadFailed);
    }
    // Closed once the image is read, so a CRC refusal below has no file left open and a second
    // Load finds none.
    std::fclose(m_file);
    m_file = nullptr;

    const SettingsCrcCheck check = CheckSettingsImage(bytes, length);
    Trace("CStripChild::ForceUpdate: CRC = 0x%08x, checksum=0x%08x\n", check.computed,
          check.storedLE);
    if (!check.intact) {
        Trace("CStripChild::ForceUpdate: CRC error: file 0x%08x, calculated 0x%08x\n",
              check.storedLE, ByteSwap32(check.computed));
        return Refuse(RefusalReason::CrcError);
    }
    // Only the data after the header is converted; the header bytes stay as read from the file.
    ConvertWordsBigEndian(bytes + SETTINGS_HEADER_SIZE, length - SETTINGS_HEADER_SIZE);
    return UpdateOutcome::Ready;
}

std::string ProposedBackupName(const CNVMemMap& map) {
    std::string name = map.deviceName + "_" + map.name + "_" + map.version + ".kst";
    // Example: device "Dev", region "Main Set", version "1:2" give "Dev_Main_Set_1_2.kst".
    for (const char bad : {':', '?', '*', ' ', '/'}) {
        for (char& c : name) {
            if (c == bad) {
                c = '_';
            }
        }
    }
    for (char& c : name) {
        // Read as unsigned so bytes from 0x80 up are kept and only the control range and 0x7F are
        // replaced.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    return name;
}

std::string BackupFileTitle(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A path with no slash is taken whole as the last component.
    std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = title.find('.');
    // The first dot ends the title: "/tmp/a.b.kst" gives "a", and ".kst" gives an empty title.
    if (dot != std::string::npos) {
        title.resize(dot);
    }
    return title;
}

std::string BackupSucceededText(const CNVMemMap& map, const std::string& path) {
    // os::Fill puts the region name, version and file title in for %1, %2 and %3 of the translated
    // pattern.
    return os::Fill(os::Tr("Messages", "Backed up %1: %2 as '%3'"),
                    {map.name, map.version, BackupFileTitle(path)});
}

std::string BackupFailedText(const CNVMemMap& map) {
    return os::Fill(os::Tr("Messages", "Backup of %1: %2 failed."), {map.name, map.version});
}

std::string BackupRefusedText(const std::string& reason) {
    return os::Fill(os::Tr("Messages", "The backup cannot be written there: %1."), {reason});
}
