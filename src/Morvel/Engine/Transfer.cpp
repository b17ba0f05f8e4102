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

namespace {

unsigned Hex(HRESULT hr) {
    return static_cast<unsigned>(hr);
}

}  // namespace

uint32_t CTransfer::Words() const {
    return m_nMode == TRANSFER_MODE_WRITE ? m_nDataBytes / 4 : m_pMap->maxSize / 4;
}

uint8_t CTransfer::Device() const {
    return m_pMap->deviceIndex;
}

const uint32_t* CTransfer::RegionWords() const {
    return m_nResult == TRANSFER_SUCCEEDED && m_bToMemory && !m_image.empty()
               ? m_image.data() + SETTINGS_HEADER_SIZE / 4
               : nullptr;
}

void CTransfer::End(int result) {
    m_nResult = result;
    if (m_nMode == TRANSFER_MODE_READ && !(m_bToMemory && result == TRANSFER_SUCCEEDED)) {
        m_image.clear();
        m_image.shrink_to_fit();
        m_file.Abandon();
    }
}

bool CTransfer::CanWalk() {
    CPageWalk probe;
    if (!probe.Start(m_pMap->startAddress, m_pMap->pageSize, Words())) {
        Trace("CActionDialog::OnTimer: page size %u of '%s' cannot be walked\n", m_pMap->pageSize,
              m_pMap->name.c_str());
        m_strWhy = "the region's page size (" + std::to_string(m_pMap->pageSize) +
                   " bytes) holds no whole word";
        return false;
    }
    if (m_nMode == TRANSFER_MODE_WRITE && m_pData == nullptr && Words() != 0) {
        Trace("CActionDialog::OnTimer: no data to write\n");
        m_strWhy = "there is no data to write";
        return false;
    }
    return true;
}

void CTransfer::OnTick() {
    if (m_nBusy != 0 || Ended()) {
        return;
    }
    ++m_nBusy;
    if (m_pMap == nullptr || m_pApi == nullptr) {
        End(TRANSFER_FAILED);
        return;
    }
    if (m_nMode == TRANSFER_MODE_WRITE) {
        StepWrite();
    } else if (m_nMode == TRANSFER_MODE_READ) {
        StepRead();
    }
    // After a failure the count stays raised, so later ticks return at once.
    if (m_nResult != TRANSFER_FAILED) {
        --m_nBusy;
    }
}

void CTransfer::StepWrite() {
    const uint8_t device = Device();
    const uint32_t words = Words();
    const int limit = static_cast<int>(m_nDataBytes / 2);
    switch (m_nState) {
        case 0: {
            // A region that cannot be walked is refused before the device is asked for anything.
            if (!CanWalk()) {
                End(TRANSFER_FAILED);
                return;
            }
            m_bDeviceTouched = true;
            m_pApi->SetMode(device, 1);
            Trace("CActionDialog::OnTimer: state 0: starting backup\n");
            const HRESULT hr = m_pApi->NVMemBackup(device, m_pMap->mapIndex);
            if (FAILED(hr)) {
                Trace("CActionDialog::OnTimer: state 0: NVMemBackup failed, hr = 0x%08x\n",
                      Hex(hr));
                End(TRANSFER_FAILED);
                return;
            }
            m_nState = 1;
            return;
        }
        case 1: {
            uint32_t status = 0;
            if (FAILED(m_pApi->QueryStatus(device, status))) {
                Trace("CActionDialog::OnTimer: state 1: QueryStatus failed\n");
                End(TRANSFER_FAILED);
                return;
            }
            if (status == 0) {
                Trace("CActionDialog::OnTimer: state 1: QueryStatus reported idle\n");
                m_nState = 2;
            } else {
                Trace("CActionDialog::OnTimer: state 1: QueryStatus reported busy %d\n",
                      static_cast<int>(status));
            }
            return;
        }
        case 2:
            m_nState = 4;
            return;
        case 4:
            // Also guards a caller that skipped state 0.
            if (!CanWalk()) {
                End(TRANSFER_FAILED);
                return;
            }
            m_walk.Start(m_pMap->startAddress, m_pMap->pageSize, words);
            Trace("CActionDialog::OnTimer: state 4: starting write page=0x%x\n", m_walk.m_nPage);
            m_nProgressUpper = limit;
            m_nProgressPos = 0;
            m_nBarPos = 0;
            m_nBarLimit = static_cast<int>(2 * words);
            m_dwStartTick = GetTickCount();
            m_predict = 0;
            m_nState = 5;
            return;
        case 5: {
            const uint32_t n = m_walk.ChunkWords();
            m_bWriteSent = true;
            const HRESULT hr =
                m_pApi->NVMemWrite(device, m_walk.More(), m_walk.m_nPage, m_walk.m_nPageOffset,
                                   m_nWriteReply, m_pData + m_walk.m_nCursor, 4 * n);
            if (FAILED(hr)) {
                Trace("CActionDialog::OnTimer: state 5: NVMemWrite failed, hr = 0x%8x\n", Hex(hr));
                End(TRANSFER_FAILED);
                return;
            }
            m_walk.Advance(n);
            const int written = static_cast<int>(m_walk.m_nCursor);
            m_nProgressPos = written;
            m_nProgressUpper = limit;
            m_nBarPos = written;
            m_nBarLimit = limit;
            Trace("write pos = %d, limit = %d\n", written, limit);
            Trace("CActionDialog::OnTimer: state 5: waiting for page write\n");
            m_nState = 6;
            return;
        }
        case 6: {
            uint32_t status = 0;
            if (FAILED(m_pApi->QueryStatus(device, status))) {
                Trace("CActionDialog::OnTimer: QueryStatus failed\n");
                End(TRANSFER_FAILED);
                return;
            }
            if (status != 0) {
                Trace("CActionDialog::OnTimer: state 6: QueryStatus reported busy %d\n",
                      static_cast<int>(status));
                return;
            }
            Trace(
                "CActionDialog::OnTimer: state 6: QueryStatus reported idle, write page "
                "complete\n");
            if (m_walk.m_nWordsLeft == 0) {
                m_nState = 7;
            } else if (m_walk.m_nPageWordsLeft != 0) {
                m_nState = 5;
                Trace("CActionDialog::OnTimer: state 6: back to write\n");
            } else {
                m_walk.NextPageIfDone();
                m_nState = 5;
                Trace("CActionDialog::OnTimer: state 6: starting write page=0x%x\n",
                      m_walk.m_nPage);
            }
            UpdateRemaining(static_cast<int>(m_walk.m_nCursor), limit, true);
            return;
        }
        case 7:
            if (!CanWalk()) {
                End(TRANSFER_FAILED);
                return;
            }
            m_walk.Start(m_pMap->startAddress, m_pMap->pageSize, words);
            Trace("CActionDialog::OnTimer: starting verify page = 0x%x\n", m_walk.m_nPage);
            m_nProgressPos = static_cast<int>(words);
            m_nBarPos = static_cast<int>(words);
            m_nBarLimit = limit;
            m_nState = 8;
            return;
        case 8: {
            uint32_t buffer[TRANSFER_CHUNK_WORDS] = {};
            const uint32_t n = m_walk.ChunkWords();
            const HRESULT hr =
                m_pApi->NVMemRead(device, m_walk.m_nPage, m_walk.m_nPageOffset, buffer, 4 * n);
            if (FAILED(hr)) {
                Trace("CActionDialog::OnTimer: state 8: NVMemRead failed, hr = 0x%8x\n", Hex(hr));
                End(TRANSFER_FAILED);
                return;
            }
            const uint32_t* expected = m_pData + m_walk.m_nCursor;
            for (uint32_t i = 0; i < n; ++i) {
                if (buffer[i] != expected[i]) {
                    Trace(
                        "CActionDialog::OnTimer: state 8 verify failed page 0x%x [%d] 0x%08x != "
                        "0x%08x\n",
                        m_walk.m_nPage, static_cast<int>(i), expected[i], buffer[i]);
                    End(TRANSFER_FAILED);
                    return;
                }
            }
            m_walk.Advance(n);
            const int verified = static_cast<int>(m_walk.m_nCursor);
            const int pos = static_cast<int>(words) + verified;
            m_nProgressPos = pos;
            m_nProgressUpper = limit;
            m_nBarPos = pos;
            m_nBarLimit = limit;
            UpdateRemaining(pos, limit, false);
            Trace("verify pos = %d, limit = %d\n", verified, limit);
            if (m_walk.m_nWordsLeft == 0) {
                Trace("CActionDialog::OnTimer: verify complete\n");
                m_nState = 9;
            } else {
                m_walk.NextPageIfDone();
            }
            return;
        }
        case 9: {
            Trace("CActionDialog::OnTimer: state 9: starting erase backup\n");
            const HRESULT hr = m_pApi->NVMemEraseBackup(device);
            if (FAILED(hr)) {
                Trace("CActionDialog::OnTimer: state 9: NVMemEraseBackup failed, hr = 0x%8x\n",
                      Hex(hr));
                End(TRANSFER_FAILED);
                return;
            }
            m_nState = 10;
            return;
        }
        case 10: {
            uint32_t status = 0;
            if (FAILED(m_pApi->QueryStatus(device, status))) {
                Trace("CActionDialog::OnTimer: state 10: QueryStatus failed\n");
                End(TRANSFER_FAILED);
                return;
            }
            if (status == 0) {
                Trace("CActionDialog::OnTimer: state 10: QueryStatus reported idle, done!\n");
                m_nState = 11;
            } else {
                Trace("CActionDialog::OnTimer: state 10: QueryStatus reported error\n");
            }
            return;
        }
        case 11:
            End(TRANSFER_SUCCEEDED);
            return;
        default:  // state 3 is never entered; a tick there does nothing
            return;
    }
}

void CTransfer::StepRead() {
    const uint8_t device = Device();
    const uint32_t words = Words();
    switch (m_nState) {
        case 0: {
            m_dwStartTick = GetTickCount();
            m_predict = 0;
            if (!CanWalk()) {
                End(TRANSFER_FAILED);
                return;
            }
            if (!m_bToMemory && !m_file.Create(m_strPath)) {
                m_strWhy = m_file.Error();
                End(TRANSFER_FAILED);
                return;
            }
            Crc32Table();
            const size_t imageBytes = SETTINGS_HEADER_SIZE + static_cast<size_t>(m_pMap->maxSize);
            try {
                m_image.assign((imageBytes + 3) / 4, 0);
            } catch (const std::bad_alloc&) {
                Trace("CActionDialog::OnTimer: no memory for %zu bytes\n", imageBytes);
                End(TRANSFER_FAILED);
                return;
            }
            PutSettingsHeaderHostOrder(reinterpret_cast<uint8_t*>(m_image.data()), *m_pMap,
                                       m_pMap->maxSize);
            m_walk.Start(m_pMap->startAddress, m_pMap->pageSize, words);
            m_nProgressUpper = static_cast<int>(words);
            m_nProgressPos = 0;
            m_nBarPos = 0;
            m_nBarLimit = static_cast<int>(words);
            m_nState = 1;
            return;
        }
        case 1: {
            // Without the image of state 0 there is nowhere to read into.
            if (m_image.empty()) {
                End(TRANSFER_FAILED);
                return;
            }
            const uint32_t n = m_walk.ChunkWords();
            uint32_t* cursor = m_image.data() + SETTINGS_HEADER_SIZE / 4 + m_walk.m_nCursor;
            m_bDeviceTouched = true;
            const HRESULT hr =
                m_pApi->NVMemRead(device, m_walk.m_nPage, m_walk.m_nPageOffset, cursor, 4 * n);
            if (FAILED(hr)) {
                Trace("CActionDialog::OnTimer: NVMemRead failed, hr = 0x%8x\n", Hex(hr));
                End(TRANSFER_FAILED);
                return;
            }
            m_walk.Advance(n);
            const int done = static_cast<int>(words - m_walk.m_nWordsLeft);
            m_nProgressPos = done;
            m_nBarPos = done;
            m_nBarLimit = static_cast<int>(words);
            if (m_walk.m_nWordsLeft != 0) {
                m_walk.NextPageIfDone();
                return;
            }
            if (m_bToMemory) {
                End(TRANSFER_SUCCEEDED);
                return;
            }
            const size_t imageBytes = SETTINGS_HEADER_SIZE + static_cast<size_t>(m_pMap->maxSize);
            auto* bytes = reinterpret_cast<uint8_t*>(m_image.data());
            const uint32_t crc = SealSettingsImage(bytes, imageBytes);
            if (!m_file.Write(bytes, imageBytes) || !m_file.Commit()) {
                Trace("CActionDialog::OnTimer: file write failed\n");
                m_strWhy = m_file.Error();
                End(TRANSFER_FAILED);
                return;
            }
            Trace("CActionDialog::OnTimer: CRC=0x%08x, wrote file %s\n", crc, m_strPath.c_str());
            End(TRANSFER_SUCCEEDED);
            return;
        }
        default:
            return;
    }
}

void CTransfer::UpdateRemaining(int pos, int limit, bool writing) {
    const int elapsed = static_cast<int>(GetTickCount() - m_dwStartTick);
    // An empty region has nothing to estimate.
    if (elapsed <= 1000 || limit <= 0) {
        m_strRemaining.clear();
        return;
    }
    double predict = 0;
    if (pos < limit / 2) {
        m_nHalfElapsed = 0;
        predict = ((elapsed - 20) / (2.0 * pos / limit) + 20) * 1.61;
    } else {
        if (m_nHalfElapsed <= 0) {
            m_nHalfElapsed = elapsed;
        }
        if (elapsed > m_nHalfElapsed) {
            predict = ((elapsed - m_nHalfElapsed) - 10) / (2.0 * (pos - limit / 2.0) / limit) + 10 +
                      m_nHalfElapsed;
        } else {
            predict = writing ? m_nHalfElapsed * 1.61 : m_nHalfElapsed;
        }
    }
    if (!std::isfinite(predict)) {
        return;  // no progress to extrapolate from yet
    }
    m_predict = m_predict <= 0 ? predict : (4 * m_predict + predict) / 5;
    const double remain = m_predict - elapsed;
    const double seconds = std::trunc(remain / 1000);
    const int s = seconds > 1e9    ? 1000000000
                  : seconds < -1e9 ? -1000000000
                                   : static_cast<int>(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "Remaining: %d:%02d", s / 60, s % 60);
    m_strRemaining = text;
    Trace("predict = %.3f, m_predict = %.3f, remain = %.3f, diff = %d, pos = %d, limit = %d\n",
          predict / 1000, m_predict / 1000, remain / 1000, elapsed, pos, limit);
}
