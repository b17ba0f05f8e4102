/*
 * Writes q5cli's messages and JSON lines while tracking whether standard output has failed. Print
 * records the first write or flush error on output.out in outError and drops every later write
 * there. JsonLine, JsonStart, JsonResult and Fail all go through Print. FinishOutput flushes at
 * the end, reports a recorded error on output.err and turns a success into status 1.
 */
#include <cerrno>
#include <cstring>

#include "Cli/CliContext.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Platform/Os/Translate.h"
#include "Platform/Os/Version.h"

// Streams other than output.out get the text only while their own error flag is clear, and nothing
// is recorded for them.
void Print(CliOutput& output, FILE* stream, const std::string& text) {
    if (stream != output.out) {
        // Standard error has nobody to report its own failure to.
        if (std::ferror(stream) == 0) {
            std::fwrite(text.data(), 1, text.size(), stream);
            std::fflush(stream);
        }
        return;
    }
    // The first error sticks, so a partly written output is not continued.
    if (output.outError != 0) {
        return;
    }
    // A closed output counts as a failed write.
    if (output.outClosed) {
        output.outError = EBADF;
        return;
    }
    // errno is cleared so that no stale value is reported; EIO stands in when the failing call set
    // none.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
        output.outError = errno != 0 ? errno : EIO;
    }
}

void JsonLine(CliOutput& output, const nlohmann::json& line) {
    nlohmann::json withUnit = line;
    // A unit key the caller already put in the line takes precedence over output.unit.
    if (!withUnit.contains("unit")) {
        withUnit["unit"] = TextOrNull(output.unit);
    }
    // Names come from the device: what is not UTF-8 is replaced rather than failing the line.
    Print(output, output.out,
          withUnit.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void JsonStart(CliOutput& output) {
    JsonLine(output, {{"event", "start"},
                      {"format", kJsonFormatVersion},
                      {"program", "q5cli"},
                      {"programVersion", Q5_VERSION},
                      {"command", TextOrNull(output.command)}});
}

void JsonResult(CliOutput& output, int status, const char* reason, const nlohmann::json& fields) {
    const CNVMemMap* target = output.target;
    nlohmann::json line = {
        {"event", "result"},
        {"ok", status == 0},
        {"status", status},
        {"command", TextOrNull(output.command)},
        {"device", target != nullptr ? nlohmann::json(target->deviceName) : nlohmann::json()},
        {"region", target != nullptr ? nlohmann::json(target->name) : nlohmann::json()}};
    // reason appears only on failure and defaults to "failed".
    if (status != 0) {
        line["reason"] = reason != nullptr ? reason : "failed";
    }
    // Caller fields are merged last, so they can override the standard keys.
    line.update(fields);
    JsonLine(output, line);
}

// The message always goes to standard error, and in JSON mode also as a result line. The status is
// returned so that callers can write `return Fail(...)`.
int Fail(CliOutput& output, const char* reason, const std::string& message, int status) {
    Print(output, output.err, "q5cli: " + message + "\n");
    if (output.json) {
        JsonResult(output, status, reason, {{"message", message}});
    }
    return status;
}

int FinishOutput(CliOutput& output, int status) {
    if (output.outError == 0 && !output.outClosed && std::fflush(output.out) != 0) {
        output.outError = errno != 0 ? errno : EIO;
    }
    if (output.outError == 0) {
        return status;
    }
    std::string text =
        "q5cli: " + os::Fill(os::Tr("q5cli", "standard output could not be written (%1)"),
                             {std::strerror(output.outError)});
    if (status == 0 && !output.command.empty()) {
        text += os::Fill(os::Tr("q5cli", "; the %1 itself succeeded"), {output.command});
    }
    Print(output, output.err, text + "\n");
    // A failed output turns success into 1, while an existing failure status is kept.
    return status == 0 ? 1 : status;
}
