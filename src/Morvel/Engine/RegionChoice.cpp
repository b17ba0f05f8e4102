/*
 * Decides whether a settings file may go to a region and, when it may not, gives the reason in a
 * few words. RegionsForFile keeps the regions, in their given order, for which WhyNotForFile
 * returns an empty string, so the listing's reasons and the actual choice come from the same
 * checks. Those checks run in a fixed order: whether the region takes files, whether an any-type
 * region is shadowed by a region of the file's own type, the type fit, then the size fit. The
 * first check that fails names the reason.
 */
#include "Morvel/Engine/RegionChoice.h"

#include <cstdio>

#include "Morvel/Protocol/NVMemMap.h"
#include "Platform/Os/Translate.h"

namespace {

// A region that takes any type never counts as being of the file's type, even when the header's
// fileType equals the any-type value, so an any-type region cannot shadow itself.
bool IsOfFileType(const SettingsFileHeader& header, const CNVMemMap& map) {
    return map.fileType != NVMEM_FILETYPE_ANY && header.fileType == map.fileType;
}

// A region of the file's own type exists: then an any-type region would only be a wrong home.
bool TypeHasRegion(const SettingsFileHeader& header, const std::vector<const CNVMemMap*>& maps) {
    // Linear scan of every map. RegionsForFile reaches it once per region through WhyNotForFile,
    // so the work grows with the square of the map count.
    for (const CNVMemMap* map : maps) {
        if (IsOfFileType(header, *map)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool RegionTakesFiles(const CNVMemMap& map) {
    return (map.flags & (NVMEM_FLAG_UPDATE | NVMEM_FLAG_RESTORE)) != 0;
}

std::vector<const CNVMemMap*> RegionsForFile(const SettingsFileHeader& header,
                                             const std::vector<const CNVMemMap*>& maps) {
    std::vector<const CNVMemMap*> found;
    for (const CNVMemMap* map : maps) {
        // An empty reason means the region fits; regions are kept in the order of `maps`.
        if (WhyNotForFile(header, *map, maps).empty()) {
            found.push_back(map);
        }
    }
    return found;
}

std::string WhyNotForFile(const SettingsFileHeader& header, const CNVMemMap& map,
                          const std::vector<const CNVMemMap*>& maps) {
    // The action names are q5cli's command words: they stay as they are typed.
    if (!RegionTakesFiles(map)) {
        // A region with only the backup flag gives "backup only"; one with no action flags gives
        // "none only".
        return os::Fill(os::Tr("RegionChoice", "%1 only"), {DescribeActions(map)});
    }
    // Pads to at least four hex digits: 0x101 becomes "0x0101", while 0x12345 stays "0x12345".
    const auto hex = [](unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%04x", value);
        return std::string(text);
    };
    // This must come before the type test, because SettingsFileTypeFits accepts every file for an
    // any-type region.
    if (map.fileType == NVMEM_FILETYPE_ANY && TypeHasRegion(header, maps)) {
        return os::Fill(os::Tr("RegionChoice", "another region has file type %1"),
                        {hex(static_cast<unsigned>(header.fileType))});
    }
    if (!SettingsFileTypeFits(header, map)) {
        return os::Fill(os::Tr("RegionChoice", "takes file type %1, the file is %2"),
                        {hex(map.fileType), hex(static_cast<unsigned>(header.fileType))});
    }
    if (!SettingsFileSizeFits(header, map)) {
        // Reported separately because length minus 48 would wrap around in unsigned arithmetic and
        // show a huge byte count.
        if (header.length < SETTINGS_HEADER_SIZE) {
            return os::Tr("RegionChoice", "the file's length is shorter than its header");
        }
        // With maxSize 2048 and length 4144, this gives "holds 2048 bytes, the file has 4096".
        return os::Fill(
            os::Tr("RegionChoice", "holds %1 bytes, the file has %2"),
            {std::to_string(map.maxSize), std::to_string(header.length - SETTINGS_HEADER_SIZE)});
    }
    return std::string();
}

std::string DescribeActions(const CNVMemMap& map) {
    std::string text;
    // Joins the words with ", " and puts nothing before the first one.
    auto add = [&text](const char* word) {
        text += (text.empty() ? "" : ", ") + std::string(word);
    };
    // As the strip shows it: a region that offers both is updated.
    if (map.flags & NVMEM_FLAG_UPDATE) {
        add("update");
    } else if (map.flags & NVMEM_FLAG_RESTORE) {
        add("restore");
    }
    if (map.flags & NVMEM_FLAG_BACKUP) {
        add("backup");
    }
    // No update, restore or backup bit is set.
    return text.empty() ? "none" : text;
}
