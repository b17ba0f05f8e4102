/*
 * Prints the regions of one or more units, either as JSON lines or as a fixed-width table. RunList
 * wraps the context's single unit into a one-element list for RunListUnits. In JSON mode,
 * RunListUnits writes one region line per region with output.unit set to that region's unit, and
 * restores it before the closing result line. In text mode it builds the whole table into one
 * string and prints it once. Actions and ActionNames both read the region flags but differ: the
 * table shows update or restore, never both, while the JSON array lists every flag that is set.
 */
#include <nlohmann/json.hpp>

#include <string>

#include "Cli/CliContext.h"
#include "Cli/TerminalText.h"
#include "Platform/Os/Translate.h"

namespace {

// update hides restore: UPDATE|RESTORE|BACKUP gives "update, backup". No flags give "", which
// leaves the column blank.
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

// A uint16_t needs at most four hex digits, so "0x" plus four digits plus the terminator fits in 8
// bytes.
std::string FileTypeText(uint16_t fileType) {
    if (fileType == NVMEM_FILETYPE_ANY) {
        return "any";
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", fileType);
    return text;
}

// printf into a string of whatever length it takes: device names have no length we could rely on.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    // A call with a null buffer only measures the length; a result of 0 or less means empty output
    // or a format error.
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) {
        return std::string();
    }
    // One byte more for the terminator that snprintf writes, removed afterwards.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.pop_back();
    return text;
}

// `text` followed by blanks up to `width` characters (as "%-*s" pads ASCII).
std::string Padded(const std::string& text, size_t width) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "Gerät" is 6 bytes but 5
    // characters, so at width 8 it gets 3 blanks. Longer text is returned whole, not cut.
    size_t characters = 0;
    for (const char c : text) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return characters < width ? text + std::string(width - characters, ' ') : text;
}

// Every action the region's flags offer, by name.
nlohmann::json ActionNames(uint8_t flags) {
    // Unlike Actions, restore is listed even when update is set.
    nlohmann::json names = nlohmann::json::array();
    if ((flags & NVMEM_FLAG_UPDATE) != 0) {
        names.push_back("update");
    }
    if ((flags & NVMEM_FLAG_RESTORE) != 0) {
        names.push_back("restore");
    }
    if ((flags & NVMEM_FLAG_BACKUP) != 0) {
        names.push_back("backup");
    }
    return names;
}

}  // namespace

int RunList(CliContext& context) {
    return RunListUnits(context, {{context.unit, context.unitSerial, &context.regions}}, false);
}

int RunListUnits(CliOutput& output, const std::vector<ListedUnit>& units, bool unitColumn) {
    // Saved because the loop below sets output.unit for each unit's lines.
    const std::string outputUnit = output.unit;
    if (output.json) {
        size_t count = 0;
        for (const ListedUnit& unit : units) {
            output.unit = unit.id;
            for (const auto& map : *unit.regions) {
                JsonLine(output, {{"event", "region"},
                                  {"serial", TextOrNull(unit.serial)},
                                  {"device", map->deviceName},
                                  {"deviceIndex", map->deviceIndex},
                                  {"region", map->name},
                                  {"mapIndex", map->mapIndex},
                                  {"version", TextOrNull(map->version)},
                                  {"actions", ActionNames(map->flags)},
                                  {"fileType", map->fileType == NVMEM_FILETYPE_ANY
                                                   ? nlohmann::json()
                                                   : nlohmann::json(map->fileType)},
                                  {"memType", map->memType},
                                  {"startAddress", map->startAddress},
                                  {"pageSize", map->pageSize},
                                  {"maxSize", map->maxSize}});
                ++count;
            }
        }
        output.unit = outputUnit;
        nlohmann::json fields = {
            {"message", std::to_string(count) + (count == 1 ? " region" : " regions")},
            {"regions", count}};
        // units is reported only for the multi-unit listing.
        if (unitColumn) {
            fields["units"] = units.size();
        }
        JsonResult(output, 0, nullptr, fields);
        return 0;
    }
    // With one unit the table is as it always was; with several a Unit column tells them apart.
    // Translated headings are padded by the characters they show, not by their UTF-8 bytes.
    std::string text = unitColumn ? Padded(os::Tr("q5cli", "Unit"), 12) + " " +
                                        Padded(os::Tr("q5cli", "Serial"), 12) + " "
                                  : std::string();
    text += Padded(os::Tr("q5cli", "Device"), 8) + " " + Padded(os::Tr("q5cli", "Region"), 24) +
            " " + Padded(os::Tr("q5cli", "Version"), 10) + " " +
            Padded(os::Tr("q5cli", "Actions"), 16) + " " + Padded(os::Tr("q5cli", "File type"), 9) +
            " " + Padded(os::Tr("q5cli", "Start"), 10) + " " + Padded(os::Tr("q5cli", "Page"), 8) +
            " " + os::Tr("q5cli", "Max size") + "\n";
    // Names and versions come from the device: shown with their control characters escaped.
    for (const ListedUnit& unit : units) {
        for (const auto& map : *unit.regions) {
            if (unitColumn) {
                text += Format("%-12s %-12s ", TerminalText(unit.id).c_str(),
                               unit.serial.empty() ? "-" : TerminalText(unit.serial).c_str());
            }
            // Start is eight zero-padded hex digits, and Page is left-aligned hex after "0x". A
            // name wider than its column widens only that row.
            text += Format("%-8s %-24s %-10s %-16s %-9s 0x%08x 0x%-6x %u\n",
                           TerminalText(map->deviceName).c_str(), TerminalText(map->name).c_str(),
                           map->version.empty() ? "-" : TerminalText(map->version).c_str(),
                           Actions(map->flags).c_str(), FileTypeText(map->fileType).c_str(),
                           map->startAddress, map->pageSize, map->maxSize);
        }
        // A unit without regions still gets a row, so it is not missing from the table.
        if (unit.regions->empty()) {
            text += unitColumn
                        ? Format("%-12s %-12s ", TerminalText(unit.id).c_str(),
                                 unit.serial.empty() ? "-" : TerminalText(unit.serial).c_str())
                        : std::string();
            text += os::Tr("q5cli", "(no region offers an action)") + "\n";
        }
    }
    // One Print for the whole table, so an output failure is recorded once.
    Print(output, output.out, text);
    return 0;
}
