#include <nlohmann/json.hpp>

#include <string>

#include "Cli/CliContext.h"
#include "Cli/TerminalText.h"

namespace {

std::string Actions(uint8_t flags) {
    std::string text;
    auto add = [&](const char* action) {
        if (!text.empty()) {
            text += ", ";
        }
        text += action;
    };
    if ((flags & NVMEM_FLAG_UPDATE) != 0) {
        add("update");
    } else if ((flags & NVMEM_FLAG_RESTORE) != 0) {
        add("restore");
    }
    if ((flags & NVMEM_FLAG_BACKUP) != 0) {
        add("backup");
    }
    return text;
}

std::string FileTypeText(uint16_t fileType) {
    if (fileType == NVMEM_FILETYPE_ANY) {
        return "any";
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", fileType);
    return text;
}

}  // namespace

int RunList(CliContext& context) {
    if (context.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& map : context.regions) {
            array.push_back({{"deviceName", map->deviceName},
                             {"name", map->name},
                             {"version", map->version},
                             {"deviceIndex", map->deviceIndex},
                             {"mapIndex", map->mapIndex},
                             {"memType", map->memType},
                             {"flags", map->flags},
                             {"fileType", map->fileType},
                             {"startAddress", map->startAddress},
                             {"pageSize", map->pageSize},
                             {"maxSize", map->maxSize}});
        }
        // Names come from the device: replace what is not UTF-8 rather than fail.
        const std::string text =
            array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fprintf(context.out, "%s\n", text.c_str());
        return 0;
    }
    std::fprintf(context.out, "%-8s %-24s %-10s %-16s %-9s %-10s %-8s %s\n", "Device", "Region",
                 "Version", "Actions", "File type", "Start", "Page", "Max size");
    // Names and versions come from the device: shown with their control characters escaped.
    for (const auto& map : context.regions) {
        std::fprintf(context.out, "%-8s %-24s %-10s %-16s %-9s 0x%08x 0x%-6x %u\n",
                     TerminalText(map->deviceName).c_str(), TerminalText(map->name).c_str(),
                     map->version.empty() ? "-" : TerminalText(map->version).c_str(),
                     Actions(map->flags).c_str(), FileTypeText(map->fileType).c_str(),
                     map->startAddress, map->pageSize, map->maxSize);
    }
    if (context.regions.empty()) {
        std::fprintf(context.out, "(no region offers an action)\n");
    }
    return 0;
}
