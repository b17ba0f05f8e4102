#include "Morvel/Engine/RegionChoice.h"

#include <cstdio>

#include "Morvel/Protocol/NVMemMap.h"

namespace {

bool IsOfFileType(const SettingsFileHeader& header, const CNVMemMap& map) {
    return map.fileType != NVMEM_FILETYPE_ANY && header.fileType == map.fileType;
}

// A region of the file's own type exists: then an any-type region would only be a wrong home.
bool TypeHasRegion(const SettingsFileHeader& header, const std::vector<const CNVMemMap*>& maps) {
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
        if (WhyNotForFile(header, *map, maps).empty()) {
            found.push_back(map);
        }
    }
    return found;
}

std::string WhyNotForFile(const SettingsFileHeader& header, const CNVMemMap& map,
                          const std::vector<const CNVMemMap*>& maps) {
    char text[96];
    if (!RegionTakesFiles(map)) {
        return DescribeActions(map) + " only";
    }
    if (map.fileType == NVMEM_FILETYPE_ANY && TypeHasRegion(header, maps)) {
        std::snprintf(text, sizeof text, "another region has file type 0x%04x",
                      static_cast<unsigned>(header.fileType));
        return text;
    }
    if (!SettingsFileTypeFits(header, map)) {
        std::snprintf(text, sizeof text, "takes file type 0x%04x, the file is 0x%04x",
                      static_cast<unsigned>(map.fileType), static_cast<unsigned>(header.fileType));
        return text;
    }
    if (!SettingsFileSizeFits(header, map)) {
        if (header.length < SETTINGS_HEADER_SIZE) {
            return "the file's length is shorter than its header";
        }
        std::snprintf(text, sizeof text, "holds %u bytes, the file has %u",
                      static_cast<unsigned>(map.maxSize),
                      static_cast<unsigned>(header.length - SETTINGS_HEADER_SIZE));
        return text;
    }
    return std::string();
}

std::string DescribeActions(const CNVMemMap& map) {
    std::string text;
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
    return text.empty() ? "none" : text;
}
