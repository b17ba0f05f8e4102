/*
 * Tests CUpdateCheck, which judges a settings file against one region map and then loads its data
 * as host-order words. Open reads only the header: it refuses the file (NotCompatible, with the
 * reason in Why), asks about an older or same version (AskOlder, AskSame), or returns Ready. Load
 * then reads the data and checks the CRC, and only after it succeeds are Data and DataBytes
 * filled. The fixture's map 'Scenes' is version 1.2, type 7, with 64 bytes of space and 64-byte
 * pages. Its 16 words fill that space exactly, and Write saves the built bytes in a temporary
 * folder and returns the path.
 */
#include "Morvel/Engine/UpdateCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineTestSupport.h"
#include "Platform/Os/Trace.h"

namespace {

class UpdateCheckTest : public testing::Test {
  protected:
    UpdateCheckTest() {
        m_map.deviceName = "Q5";
        m_map.name = "Scenes";
        m_map.version = "1.2";
        m_map.fileType = 7;
        m_map.maxSize = 64;
        m_map.pageSize = 64;
        for (uint32_t i = 0; i < 16; ++i) {
            // The multiples give every word distinct bytes, so a byte-order mistake in Load shows
            // up: i = 0 gives 0x01020304, which reads as 0x04030201 when swapped.
            m_words.push_back(0x01020304u * (i + 1));
        }
    }

    std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "f.kst") {
        const std::string path = m_folder.Path(name);
        WriteBytes(path, bytes);
        return path;
    }

    TempFolder m_folder;
    CNVMemMap m_map;
    std::vector<uint32_t> m_words;
    CUpdateCheck m_check;
};

}  // namespace

TEST_F(UpdateCheckTest, NewerFileLoadsIntoHostOrderWords) {
    // Version 1.3 is newer than the map's 1.2, so Open is Ready without a question.
    const std::string path = Write(SettingsFileBytes(m_map, m_words, "1.3"));
    os::TraceCapture trace;
    ASSERT_EQ(m_check.Open(path, m_map), UpdateOutcome::Ready);
    ASSERT_EQ(m_check.Load(), UpdateOutcome::Ready);
    ASSERT_EQ(m_check.DataBytes(), 64u);
    EXPECT_EQ(std::vector<uint32_t>(m_check.Data(), m_check.Data() + 16), m_words);
    ASSERT_EQ(trace.Lines().size(), 1u);
    // A successful load traces exactly one line, the CRC.
    EXPECT_EQ(trace.Lines()[0].rfind("CStripChild::ForceUpdate: CRC = 0x", 0), 0u);
}

struct RefusalCase {
    const char* name;
    // Changes the good file (or its map) into the refused one; returns the bytes to write.
    std::vector<uint8_t> (*make)(CNVMemMap& map, std::vector<uint8_t> good);
    bool refusedByOpen;
    RefusalReason reason;
    const char* trace;  // with %s for the path
};

class UpdateCheckRefusal : public UpdateCheckTest,
                           public testing::WithParamInterface<RefusalCase> {};

TEST_P(UpdateCheckRefusal, ShowsNotCompatibleWithItsTrace) {
    const RefusalCase& c = GetParam();
    const std::vector<uint8_t> bytes = c.make(m_map, SettingsFileBytes(m_map, m_words, "1.3"));
    const std::string path = Write(bytes);
    os::TraceCapture trace;
    UpdateOutcome outcome = m_check.Open(path, m_map);
    // A refusal that comes from Load needs a passing Open first. The trace is cleared so the
    // expected line is looked for only in Load's output.
    if (!c.refusedByOpen) {
        ASSERT_EQ(outcome, UpdateOutcome::Ready);
        trace.Clear();
        outcome = m_check.Load();
    }
    EXPECT_EQ(outcome, UpdateOutcome::NotCompatible);
    EXPECT_EQ(m_check.Why(), c.reason);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.trace, path.c_str());
    EXPECT_NE(trace.Text().find(expected), std::string::npos) << trace.Text();
    // After any refusal, no data is exposed.
    EXPECT_EQ(m_check.Data(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateCheckRefusal,
    testing::Values(
        RefusalCase{"shortHeader",
                    [](CNVMemMap&, std::vector<uint8_t> b) {
                        b.resize(20);
                        return b;
                    },
                    true, RefusalReason::HeaderReadFailed,
                    "CStripChild::ForceUpdate: read failed\n"},
        RefusalCase{"tooBig",
                    [](CNVMemMap& m, std::vector<uint8_t> b) {
                        m.maxSize = 60;
                        return b;
                    },
                    true, RefusalReason::TooBig,
                    "CStripChild::ForceUpdate: File '%s' is too big: length = 112, space = 60\n"},
        // Size is checked first: a file both too big and of another type is too big.
        RefusalCase{"tooBigAndOfAnotherType",
                    [](CNVMemMap& m, std::vector<uint8_t> b) {
                        m.maxSize = 60;
                        m.fileType = 0x1A;
                        return b;
                    },
                    true, RefusalReason::TooBig,
                    "CStripChild::ForceUpdate: File '%s' is too big: length = 112, space = 60\n"},
        RefusalCase{"typeMismatch",
                    [](CNVMemMap& m, std::vector<uint8_t> b) {
                        m.fileType = 0x1A;
                        return b;
                    },
                    true, RefusalReason::TypeMismatch,
                    "CStripChild::ForceUpdate: File '%s' types don't match: file type = 7, block "
                    "type = 1a\n"},
        RefusalCase{"lengthBeyondTheFile",
                    [](CNVMemMap&, std::vector<uint8_t> b) {
                        // The header still claims 112 bytes, so Open passes and Load's read runs
                        // short.
                        b.resize(100);
                        return b;
                    },
                    false, RefusalReason::ReadFailed, "CStripChild::ForceUpdate: fread failed\n"},
        RefusalCase{"crcError",
                    [](CNVMemMap&, std::vector<uint8_t> b) {
                        // Offset 60 is inside the data, past the 48-byte header, so only Load's
                        // CRC check can catch the flip. The expected text is only a prefix,
                        // because the computed value depends on the data.
                        b[60] ^= 0x80;
                        return b;
                    },
                    false, RefusalReason::CrcError,
                    "CStripChild::ForceUpdate: CRC error: file 0x"}),
    CaseName());

TEST_F(UpdateCheckTest, MissingFileIsNotCompatible) {
    os::TraceCapture trace;
    const std::string path = m_folder.Path("none.kst");
    EXPECT_EQ(m_check.Open(path, m_map), UpdateOutcome::NotCompatible);
    EXPECT_EQ(m_check.Why(), RefusalReason::CantOpen);
    // A missing file is reported as CantOpen.
    EXPECT_EQ(trace.Text(), "CStripChild::ForceUpdate: Can't open file '" + path + "'\n");
}

// A file from the command line may be anything: a FIFO must be refused, not waited on.
TEST_F(UpdateCheckTest, FifoOrFolderIsRefusedWithoutBeingRead) {
    const std::string fifo = m_folder.Path("fifo.kst");
    // A FIFO's open would block until a writer appears, so a hang here means Open tried to read
    // it. Both the FIFO and a folder are refused as NotAFile, with the same trace as a missing
    // file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& path : {fifo, m_folder.Root()}) {
        os::TraceCapture trace;
        EXPECT_EQ(m_check.Open(path, m_map), UpdateOutcome::NotCompatible);
        EXPECT_EQ(m_check.Why(), RefusalReason::NotAFile);
        EXPECT_EQ(trace.Text(), "CStripChild::ForceUpdate: Can't open file '" + path + "'\n");
    }
}

TEST_F(UpdateCheckTest, VersionQuestionComesBeforeTheCrcCheck) {
    std::vector<uint8_t> bytes = SettingsFileBytes(m_map, m_words, "1.10");
    // Byte 50 is in the data, which Open never reads. Open still asks its version question, and
    // the CRC error appears only at Load.
    bytes[50] ^= 1;  // CRC no longer matches
    const std::string path = Write(bytes);
    // Open reports "1.10" as older than the map's "1.2".
    EXPECT_EQ(m_check.Open(path, m_map), UpdateOutcome::AskOlder);
    EXPECT_EQ(m_check.Load(), UpdateOutcome::NotCompatible);
    EXPECT_EQ(m_check.Why(), RefusalReason::CrcError);
}

TEST_F(UpdateCheckTest, SameVersionAsksAndNonNumericVersionsDoNot) {
    EXPECT_EQ(m_check.Open(Write(SettingsFileBytes(m_map, m_words, "1.2")), m_map),
              UpdateOutcome::AskSame);
    // With no version on the map there is nothing to compare, so even a different version loads
    // without a question.
    m_map.version = "";
    EXPECT_EQ(m_check.Open(Write(SettingsFileBytes(m_map, m_words, "2.0")), m_map),
              UpdateOutcome::Ready);
}

TEST_F(UpdateCheckTest, CrcTracesShowBothValuesInTheSameByteOrder) {
    std::vector<uint8_t> bytes = SettingsFileBytes(m_map, m_words, "1.3");
    // Offset 44 holds the stored checksum, big-endian. The CRC is computed over the file with that
    // field zeroed, hence the second PutBE before ComputeCrc32.
    PutBE(bytes, 44, 0x11223344u);
    ASSERT_EQ(m_check.Open(Write(bytes), m_map), UpdateOutcome::Ready);
    PutBE(bytes, 44, 0);
    const uint32_t crc = ComputeCrc32(bytes.data(), bytes.size());
    os::TraceCapture trace;
    EXPECT_EQ(m_check.Load(), UpdateOutcome::NotCompatible);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "CStripChild::ForceUpdate: CRC = 0x%08x, checksum=0x44332211\n"
                  "CStripChild::ForceUpdate: CRC error: file 0x44332211, calculated 0x%08x\n",
                  crc, ByteSwap32(crc));
    // Both trace lines show the stored checksum as 0x44332211. The error line swaps the computed
    // CRC too, so the two values compared there are in the same byte order.
    EXPECT_EQ(trace.Text(), expected);
}

TEST_F(UpdateCheckTest, BytesAfterLengthStayOutOfTheData) {
    // Trailing garbage after `length` is ignored.
    std::vector<uint8_t> bytes = SettingsFileBytes(m_map, {0x01020304u}, "1.3");
    bytes.push_back(0xEE);
    ASSERT_EQ(m_check.Open(Write(bytes), m_map), UpdateOutcome::Ready);
    ASSERT_EQ(m_check.Load(), UpdateOutcome::Ready);
    // DataBytes follows the header's length field, so the appended 0xEE is not part of the data.
    EXPECT_EQ(m_check.DataBytes(), 4u);
    EXPECT_EQ(m_check.Data()[0], 0x01020304u);
}

TEST_F(UpdateCheckTest, DataThatIsNoWholeWordsIsRefusedBeforeTheQuestion) {
    // Lengths of 48 + 0, 1 and 2 bytes: the device is written in words, so a ragged end would
    // never reach it and an empty file would write nothing. Refused before any version question
    // (the file is older).
    for (const uint32_t extra : {0u, 1u, 2u}) {
        std::vector<uint8_t> bytes = SettingsFileBytes(m_map, {}, "0.1");
        bytes.resize(SETTINGS_HEADER_SIZE + extra, 0xAB);
        // Offset 8 holds the length, set to cover only the header and the extra bytes. Reseal runs
        // after the change.
        PutBE(bytes, 8, SETTINGS_HEADER_SIZE + extra);
        Reseal(bytes);
        const std::string path = Write(bytes);
        os::TraceCapture trace;
        EXPECT_EQ(m_check.Open(path, m_map), UpdateOutcome::NotCompatible) << extra;
        // Zero extra bytes is NoData, and one or two are PartialWord. Both give the same trace
        // text.
        EXPECT_EQ(m_check.Why(), extra == 0 ? RefusalReason::NoData : RefusalReason::PartialWord);
        EXPECT_EQ(trace.Text(), "CStripChild::ForceUpdate: File '" + path + "' holds " +
                                    std::to_string(extra) + " data bytes, not whole words\n");
    }
}

TEST_F(UpdateCheckTest, AnyMagicIsAccepted) {
    std::vector<uint8_t> bytes = SettingsFileBytes(m_map, m_words, "1.3");
    // Offset 0 is overwritten. Open and Load must still accept the file.
    PutBE(bytes, 0, 0xDEADBEEF);
    Reseal(bytes);
    ASSERT_EQ(m_check.Open(Write(bytes), m_map), UpdateOutcome::Ready);
    EXPECT_EQ(m_check.Load(), UpdateOutcome::Ready);
}

TEST_F(UpdateCheckTest, DiagnosticCheckTracesOnlyFilesWithAHeader) {
    std::vector<uint8_t> bytes = SettingsFileBytes(m_map, m_words, "1.3");
    PutBE(bytes, 44, 0x11223344u);
    const std::string path = Write(bytes, "ravoUserScenes.kst");
    PutBE(bytes, 44, 0);
    char expected[128];
    // Here the stored checksum is printed bitwise-inverted, unlike the swapped form Load traces.
    std::snprintf(expected, sizeof expected, "CRC = 0x%08x, checksum=0x%08x\n",
                  ComputeCrc32(bytes.data(), bytes.size()), ~0x44332211u);
    os::TraceCapture trace;
    EXPECT_TRUE(TraceDiagnosticCrc(path));
    // A file too short for a header and a missing file both return false and add no trace, so the
    // capture holds exactly one line.
    EXPECT_FALSE(TraceDiagnosticCrc(Write({1, 2, 3}, "short.kst")));
    EXPECT_FALSE(TraceDiagnosticCrc(m_folder.Path("none.kst")));
    EXPECT_EQ(trace.Text(), expected);
}
