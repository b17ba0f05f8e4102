/*
 * Runs one transfer of a region between host and device as a state machine; each OnTick advances
 * it by at most one step. A write job backs the region up on the device, writes the data in chunks
 * page by page, reads each chunk back and compares it, erases the backup, then ends. A read job
 * reads the region chunk by chunk into an image that starts with a header, then either keeps it in
 * memory or seals it and writes it to the job's file. Both use m_walk for page, offset and cursor.
 * Each device command that starts background work is followed by QueryStatus polling, one poll per
 * tick, until the status is 0.
 */
#include "Morvel/Engine/Transfer.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"
#include "Platform/Os/Translate.h"

// The machine's traces begin with "CActionDialog::OnTimer" although CTransfer writes them: kept on
// purpose, as the machine once ran inside the dialog's timer and every trace reader (the tests,
// logs sent in by users) knows the lines by that name.

namespace {

// Reinterprets the HRESULT's bits as unsigned so they print with %x.
unsigned Hex(HRESULT hr) {
    return static_cast<unsigned>(hr);
}

// Page 26 gives "0x1a".
std::string PageText(uint32_t page) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", page);
    return text;
}

}  // namespace

// Stores the addresses of map, api and data rather than copies, so all three must stay alive while
// the job runs.
TransferJob CTransfer::Write(CNVMemMap& map, MorvelApi& api, const uint32_t* data,
                             uint32_t dataBytes, std::string path) {
    TransferJob job;
    job.mode = TRANSFER_MODE_WRITE;
    job.map = &map;
    job.api = &api;
    job.data = data;
    job.dataBytes = dataBytes;
    job.path = std::move(path);
    return job;
}

TransferJob CTransfer::Read(CNVMemMap& map, MorvelApi& api, std::string path) {
    TransferJob job;
    job.mode = TRANSFER_MODE_READ;
    job.map = &map;
    job.api = &api;
    job.path = std::move(path);
    return job;
}

TransferJob CTransfer::ReadToMemory(CNVMemMap& map, MorvelApi& api) {
    // The empty path is never used: toMemory makes StartRead skip creating a file.
    TransferJob job = Read(map, api, std::string());
    job.toMemory = true;
    return job;
}

// Depends on the order of the state constants. States up to kBackupDone count as backup, states up
// to kStartVerify as write, kVerifyChunk as verify, and the erase states as commit. A read job
// reports Read in every state.
TransferPhase CTransfer::Phase() const {
    if (m_job.mode != TRANSFER_MODE_WRITE) {
        return TransferPhase::Read;
    }
    if (m_nState <= kBackupDone) {
        return TransferPhase::Backup;
    }
    if (m_nState <= kStartVerify) {
        return TransferPhase::Write;
    }
    return m_nState == kVerifyChunk ? TransferPhase::Verify : TransferPhase::Commit;
}

uint32_t CTransfer::Words() const {
    // Both counts round down to whole words: 2050 data bytes give 512 words, and the last two
    // bytes are never written.
    return m_job.mode == TRANSFER_MODE_WRITE ? m_job.dataBytes / 4 : m_job.map->maxSize / 4;
}

uint8_t CTransfer::Device() const {
    return m_job.map->deviceIndex;
}

const uint32_t* CTransfer::RegionWords() const {
    // Only a successful in-memory read exposes its words; the pointer skips the 12 header words.
    return m_nResult == TRANSFER_SUCCEEDED && m_job.toMemory && !m_image.empty()
               ? m_image.data() + SETTINGS_HEADER_SIZE / 4
               : nullptr;
}

void CTransfer::FailOnDevice(const std::string& step) {
    // The step name comes first, followed by the api's own failure text.
    m_strFailure = step + ": " + m_job.api->Failure();
    End(TRANSFER_FAILED);
}

void CTransfer::End(int result) {
    m_nResult = result;
    // For a file read, or an in-memory read that failed, this frees the image and abandons the
    // file. A write job keeps its state.
    if (m_job.mode == TRANSFER_MODE_READ && !(m_job.toMemory && result == TRANSFER_SUCCEEDED)) {
        m_image.clear();
        m_image.shrink_to_fit();
        m_file.Abandon();
    }
}

bool CTransfer::CanWalk() {
    // A throwaway walker is used, so m_walk is not reset by the check. Zero words with no data is
    // accepted.
    CPageWalk probe;
    const CNVMemMap& map = *m_job.map;
    if (!probe.Start(map.startAddress, map.pageSize, Words())) {
        Trace("CActionDialog::OnTimer: page size %u of '%s' cannot be walked\n", map.pageSize,
              map.name.c_str());
        m_strWhy = "the region's page size (" + std::to_string(map.pageSize) +
                   " bytes) holds no whole word";
        return false;
    }
    if (m_job.mode == TRANSFER_MODE_WRITE && m_job.data == nullptr && Words() != 0) {
        Trace("CActionDialog::OnTimer: no data to write\n");
        m_strWhy = "there is no data to write";
        return false;
    }
    return true;
}

void CTransfer::OnTick() {
    // The counter makes any tick that arrives while a step is still running return without acting.
    if (m_nBusy != 0 || Ended()) {
        return;
    }
    ++m_nBusy;
    // A job without a map or api fails before any device call.
    if (m_job.map == nullptr || m_job.api == nullptr) {
        End(TRANSFER_FAILED);
        return;
    }
    if (m_job.mode == TRANSFER_MODE_WRITE) {
        StepWrite();
    } else if (m_job.mode == TRANSFER_MODE_READ) {
        StepRead();
    }
    // After a failure the count stays raised, so later ticks return at once.
    if (m_nResult != TRANSFER_FAILED) {
        --m_nBusy;
    }
}

void CTransfer::StepWrite() {
    // One step per tick. kBackupDone takes a tick of its own just to move on to the write.
    switch (m_nState) {
        case kStartBackup:
            StartBackup();
            return;
        case kWaitForBackup:
            WaitForBackup();
            return;
        case kBackupDone:
            m_nState = kStartWrite;
            return;
        case kStartWrite:
            StartWrite();
            return;
        case kWriteChunk:
            WriteChunk();
            return;
        case kWaitForChunk:
            WaitForChunk();
            return;
        case kStartVerify:
            StartVerify();
            return;
        case kVerifyChunk:
            VerifyChunk();
            return;
        case kEraseBackup:
            EraseBackup();
            return;
        case kWaitForErase:
            WaitForErase();
            return;
        case kWriteDone:
            End(TRANSFER_SUCCEEDED);
            return;
        default:
            return;
    }
}

void CTransfer::StartBackup() {
    // A region that cannot be walked is refused before the device is asked for anything.
    if (!CanWalk()) {
        End(TRANSFER_FAILED);
        return;
    }
    // Set before the first device command, so the flag is already true if that command fails.
    m_bDeviceTouched = true;
    m_job.api->SetMode(Device(), MORVEL_MODE_WRITE);
    Trace("CActionDialog::OnTimer: state 0: starting backup\n");
    const HRESULT hr = m_job.api->NVMemBackup(Device(), m_job.map->mapIndex);
    if (FAILED(hr)) {
        Trace("CActionDialog::OnTimer: state 0: NVMemBackup failed, hr = 0x%08x\n", Hex(hr));
        FailOnDevice("backing the region up");
        return;
    }
    m_nState = kWaitForBackup;
}

void CTransfer::WaitForBackup() {
    uint32_t status = 0;
    if (FAILED(m_job.api->QueryStatus(Device(), status))) {
        Trace("CActionDialog::OnTimer: state 1: QueryStatus failed\n");
        FailOnDevice("waiting for the backup");
        return;
    }
    // Zero means idle. Any other status keeps this state, so the next tick polls again.
    if (status == 0) {
        Trace("CActionDialog::OnTimer: state 1: QueryStatus reported idle\n");
        m_nState = kBackupDone;
    } else {
        Trace("CActionDialog::OnTimer: state 1: QueryStatus reported busy %d\n",
              static_cast<int>(status));
    }
}

void CTransfer::StartWrite() {
    // Also guards a machine that did not start with the backup.
    if (!CanWalk()) {
        End(TRANSFER_FAILED);
        return;
    }
    const uint32_t words = Words();
    m_walk.Start(m_job.map->startAddress, m_job.map->pageSize, words);
    Trace("CActionDialog::OnTimer: state 4: starting write page=0x%x\n", m_walk.m_nPage);
    // The bar limit is twice the word count because every word is counted once when written and
    // once when verified.
    m_nProgressUpper = WriteLimit();
    m_nProgressPos = 0;
    m_nBarPos = 0;
    m_nBarLimit = static_cast<int>(2 * words);
    m_remaining.startTick = GetTickCount();
    m_remaining.predict = 0;
    m_nState = kWriteChunk;
}

void CTransfer::WriteChunk() {
    const int limit = WriteLimit();
    const uint32_t n = m_walk.ChunkWords();
    // Set before the call, so it stays true even when NVMemWrite fails.
    m_bWriteSent = true;
    const HRESULT hr =
        m_job.api->NVMemWrite(Device(), m_walk.More(), m_walk.m_nPage, m_walk.m_nPageOffset,
                              m_nWriteReply, m_job.data + m_walk.m_nCursor, 4 * n);
    if (FAILED(hr)) {
        Trace("CActionDialog::OnTimer: state 5: NVMemWrite failed, hr = 0x%8x\n", Hex(hr));
        FailOnDevice("writing page " + PageText(m_walk.m_nPage));
        return;
    }
    // The walk advances only after a successful write, so m_walk still points at the chunk that
    // failed.
    m_walk.Advance(n);
    const int written = static_cast<int>(m_walk.m_nCursor);
    m_nProgressPos = written;
    m_nProgressUpper = limit;
    m_nBarPos = written;
    m_nBarLimit = limit;
    Trace("write pos = %d, limit = %d\n", written, limit);
    Trace("CActionDialog::OnTimer: state 5: waiting for page write\n");
    m_nState = kWaitForChunk;
}

void CTransfer::WaitForChunk() {
    uint32_t status = 0;
    if (FAILED(m_job.api->QueryStatus(Device(), status))) {
        Trace("CActionDialog::OnTimer: QueryStatus failed\n");
        FailOnDevice("waiting for the write of page " + PageText(m_walk.m_nPage));
        return;
    }
    if (status != 0) {
        Trace("CActionDialog::OnTimer: state 6: QueryStatus reported busy %d\n",
              static_cast<int>(status));
        return;
    }
    Trace("CActionDialog::OnTimer: state 6: QueryStatus reported idle, write page complete\n");
    // Example with pageSize 64 and 20 words: write 11 words (5 left in the page), then 5 words
    // (page done, so NextPageIfDone moves on with min(4, 16) = 4 words), then 4 words, after which
    // nothing is left and verify starts.
    if (m_walk.m_nWordsLeft == 0) {
        m_nState = kStartVerify;
    } else if (m_walk.m_nPageWordsLeft != 0) {
        m_nState = kWriteChunk;
        Trace("CActionDialog::OnTimer: state 6: back to write\n");
    } else {
        m_walk.NextPageIfDone();
        m_nState = kWriteChunk;
        Trace("CActionDialog::OnTimer: state 6: starting write page=0x%x\n", m_walk.m_nPage);
    }
    // Updated on each idle poll, using the count of words written so far.
    m_remaining.Update(static_cast<int>(m_walk.m_nCursor), WriteLimit(), true);
}

void CTransfer::StartVerify() {
    if (!CanWalk()) {
        End(TRANSFER_FAILED);
        return;
    }
    const uint32_t words = Words();
    // The verify pass restarts the walk at the region's first word, and its progress starts at the
    // halfway count, `words`.
    m_walk.Start(m_job.map->startAddress, m_job.map->pageSize, words);
    Trace("CActionDialog::OnTimer: starting verify page = 0x%x\n", m_walk.m_nPage);
    m_nProgressPos = static_cast<int>(words);
    m_nBarPos = static_cast<int>(words);
    m_nBarLimit = WriteLimit();
    m_nState = kVerifyChunk;
}

void CTransfer::VerifyChunk() {
    const int limit = WriteLimit();
    uint32_t buffer[TRANSFER_CHUNK_WORDS] = {};
    const uint32_t n = m_walk.ChunkWords();
    // Reads back straight away, with no status poll, after the chunk just read.
    const HRESULT hr =
        m_job.api->NVMemRead(Device(), m_walk.m_nPage, m_walk.m_nPageOffset, buffer, 4 * n);
    if (FAILED(hr)) {
        Trace("CActionDialog::OnTimer: state 8: NVMemRead failed, hr = 0x%8x\n", Hex(hr));
        FailOnDevice("reading page " + PageText(m_walk.m_nPage) + " back");
        return;
    }
    const uint32_t* expected = m_job.data + m_walk.m_nCursor;
    // The index i counts within the chunk, not within the page. The first mismatch ends the job;
    // the trace prints the expected word first, and the message prints the read word first.
    for (uint32_t i = 0; i < n; ++i) {
        if (buffer[i] != expected[i]) {
            Trace("CActionDialog::OnTimer: state 8 verify failed page 0x%x [%d] 0x%08x != 0x%08x\n",
                  m_walk.m_nPage, static_cast<int>(i), expected[i], buffer[i]);
            char text[128];
            std::snprintf(text, sizeof text,
                          "page 0x%x read back differs: word %d is 0x%08x, written 0x%08x",
                          m_walk.m_nPage, static_cast<int>(i), buffer[i], expected[i]);
            m_strFailure = text;
            End(TRANSFER_FAILED);
            return;
        }
    }
    m_walk.Advance(n);
    const int verified = static_cast<int>(m_walk.m_nCursor);
    // Verify progress is offset by the write pass: with 20 words, the first verified chunk of 11
    // gives pos 31.
    const int pos = static_cast<int>(Words()) + verified;
    m_nProgressPos = pos;
    m_nProgressUpper = limit;
    m_nBarPos = pos;
    m_nBarLimit = limit;
    m_remaining.Update(pos, limit, false);
    Trace("verify pos = %d, limit = %d\n", verified, limit);
    if (m_walk.m_nWordsLeft == 0) {
        Trace("CActionDialog::OnTimer: verify complete\n");
        m_nState = kEraseBackup;
    } else {
        // Mid-page this does nothing, and the state stays kVerifyChunk either way, so the next
        // tick reads the next chunk.
        m_walk.NextPageIfDone();
    }
}

void CTransfer::EraseBackup() {
    Trace("CActionDialog::OnTimer: state 9: starting erase backup\n");
    // Runs only after every word has matched.
    const HRESULT hr = m_job.api->NVMemEraseBackup(Device());
    if (FAILED(hr)) {
        Trace("CActionDialog::OnTimer: state 9: NVMemEraseBackup failed, hr = 0x%8x\n", Hex(hr));
        FailOnDevice("erasing the device's backup");
        return;
    }
    m_nState = kWaitForErase;
}

void CTransfer::WaitForErase() {
    uint32_t status = 0;
    if (FAILED(m_job.api->QueryStatus(Device(), status))) {
        Trace("CActionDialog::OnTimer: state 10: QueryStatus failed\n");
        FailOnDevice("waiting for the erase");
        return;
    }
    // Any nonzero status keeps this state and is polled again on the next tick.
    if (status == 0) {
        Trace("CActionDialog::OnTimer: state 10: QueryStatus reported idle, done!\n");
        m_nState = kWriteDone;
    } else {
        Trace("CActionDialog::OnTimer: state 10: QueryStatus reported error\n");
    }
}

void CTransfer::StepRead() {
    // A read job has only two states: setup, then one chunk per tick.
    switch (m_nState) {
        case kStartRead:
            StartRead();
            return;
        case kReadChunk:
            ReadChunk();
            return;
        default:
            return;
    }
}

void CTransfer::StartRead() {
    // The timer starts before the checks, so a failed start still leaves a start tick behind.
    m_remaining.startTick = GetTickCount();
    m_remaining.predict = 0;
    if (!CanWalk()) {
        End(TRANSFER_FAILED);
        return;
    }
    if (!m_job.toMemory && !m_file.Create(m_job.path)) {
        m_strWhy = m_file.Error();
        End(TRANSFER_FAILED);
        return;
    }
    // Builds the CRC table now, before the first chunk is read.
    Crc32Table();
    const CNVMemMap& map = *m_job.map;
    // The image is rounded up to whole words. With maxSize 2050 that is 2098 bytes in 525 words,
    // but only 512 words are read; the rest stay zero.
    const size_t imageBytes = SETTINGS_HEADER_SIZE + static_cast<size_t>(map.maxSize);
    try {
        m_image.assign((imageBytes + 3) / 4, 0);
    } catch (const std::bad_alloc&) {
        Trace("CActionDialog::OnTimer: no memory for %zu bytes\n", imageBytes);
        End(TRANSFER_FAILED);
        return;
    }
    // The header's data size is the region's whole maxSize, so its length field is maxSize + 48.
    PutSettingsHeaderHostOrder(reinterpret_cast<uint8_t*>(m_image.data()), map, map.maxSize);
    const uint32_t words = Words();
    m_walk.Start(map.startAddress, map.pageSize, words);
    m_nProgressUpper = static_cast<int>(words);
    m_nProgressPos = 0;
    m_nBarPos = 0;
    m_nBarLimit = static_cast<int>(words);
    m_nState = kReadChunk;
}

void CTransfer::ReadChunk() {
    // Without the image of the first step there is nowhere to read into.
    if (m_image.empty()) {
        End(TRANSFER_FAILED);
        return;
    }
    const uint32_t words = Words();
    const uint32_t n = m_walk.ChunkWords();
    // The read lands directly in the image, after the header, at the walk's cursor.
    uint32_t* cursor = m_image.data() + SETTINGS_HEADER_SIZE / 4 + m_walk.m_nCursor;
    m_bDeviceTouched = true;
    const HRESULT hr =
        m_job.api->NVMemRead(Device(), m_walk.m_nPage, m_walk.m_nPageOffset, cursor, 4 * n);
    if (FAILED(hr)) {
        Trace("CActionDialog::OnTimer: NVMemRead failed, hr = 0x%8x\n", Hex(hr));
        FailOnDevice("reading page " + PageText(m_walk.m_nPage));
        return;
    }
    m_walk.Advance(n);
    // The count is the words read so far: `words` minus the words left.
    const int done = static_cast<int>(words - m_walk.m_nWordsLeft);
    m_nProgressPos = done;
    m_nBarPos = done;
    m_nBarLimit = static_cast<int>(words);
    // More words remain, so the walk moves to the next page if this one is done, and the state
    // stays kReadChunk.
    if (m_walk.m_nWordsLeft != 0) {
        m_walk.NextPageIfDone();
        return;
    }
    if (m_job.toMemory) {
        End(TRANSFER_SUCCEEDED);
        return;
    }
    const size_t imageBytes = SETTINGS_HEADER_SIZE + static_cast<size_t>(m_job.map->maxSize);
    auto* bytes = reinterpret_cast<uint8_t*>(m_image.data());
    const uint32_t crc = SealSettingsImage(bytes, imageBytes);
    // Either a failed Write or a failed Commit takes the file's own error text.
    if (!m_file.Write(bytes, imageBytes) || !m_file.Commit()) {
        Trace("CActionDialog::OnTimer: file write failed\n");
        m_strWhy = m_file.Error();
        End(TRANSFER_FAILED);
        return;
    }
    Trace("CActionDialog::OnTimer: CRC=0x%08x, wrote file %s\n", crc, m_job.path.c_str());
    End(TRANSFER_SUCCEEDED);
}

void CRemainingTime::Update(int pos, int limit, bool writing) {
    // Elapsed time is in milliseconds since startTick. During the first second no text is shown.
    const int elapsed = static_cast<int>(GetTickCount() - startTick);
    // An empty region has nothing to estimate.
    if (elapsed <= 1000 || limit <= 0) {
        text.clear();
        secondsLeft = -1;
        return;
    }
    double estimate = 0;
    if (pos < limit / 2) {
        halfElapsed = 0;
        // Total-time estimate before the halfway point. With elapsed 3020, pos 100 and limit 1000:
        // 3000 / 0.2 + 20 = 15020, then × 1.61 ≈ 24182 ms.
        estimate = ((elapsed - 20) / (2.0 * pos / limit) + 20) * 1.61;
    } else {
        if (halfElapsed <= 0) {
            // Records the elapsed time when the halfway point is first reached or passed. After
            // that, only the time since halfway is extrapolated.
            halfElapsed = elapsed;
        }
        if (elapsed > halfElapsed) {
            estimate = ((elapsed - halfElapsed) - 10) / (2.0 * (pos - limit / 2.0) / limit) + 10 +
                       halfElapsed;
        } else {
            estimate = writing ? halfElapsed * 1.61 : halfElapsed;
        }
    }
    // pos 0 divides by zero and gives infinity; the previous text and prediction are then kept.
    if (!std::isfinite(estimate)) {
        return;  // no progress to extrapolate from yet
    }
    // The first estimate is taken as is; later ones are blended 4:1, so a prediction of 20000 and
    // an estimate of 25000 give 21000.
    predict = predict <= 0 ? estimate : (4 * predict + estimate) / 5;
    const double remain = predict - elapsed;
    const double seconds = std::trunc(remain / 1000);
    // Truncated toward zero and clamped to ±1e9 before the int cast. A remaining time of 125400 ms
    // gives 125 s, shown as "2:05"; a negative remaining time shows as negative text, but
    // secondsLeft is 0.
    const int s = seconds > 1e9    ? 1000000000
                  : seconds < -1e9 ? -1000000000
                                   : static_cast<int>(seconds);
    char seconds60[16];
    std::snprintf(seconds60, sizeof seconds60, "%02d", s % 60);
    text = os::Fill(os::Tr("Transfer", "Remaining: %1:%2"), {std::to_string(s / 60), seconds60});
    secondsLeft = s < 0 ? 0 : s;
    Trace("predict = %.3f, m_predict = %.3f, remain = %.3f, diff = %d, pos = %d, limit = %d\n",
          estimate / 1000, predict / 1000, remain / 1000, elapsed, pos, limit);
}
