// The transfer between the updater and one memory region, one step per tick: write mode backs the
// region up on the device, writes it chunk by chunk, reads it back and compares, then erases the
// device's backup; read mode reads the region into a sealed settings file. The action dialog drives
// it from its timer and draws its progress; q5cli drives it in a loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Morvel/Engine/BackupFile.h"
#include "Morvel/Engine/PageWalk.h"
#include "Platform/Os/WinTypes.h"

class CNVMemMap;
class MorvelApi;

inline constexpr int TRANSFER_MODE_READ = 1;
inline constexpr int TRANSFER_MODE_WRITE = 2;
// Results, as the action dialog's modal result: 0 while the transfer runs.
inline constexpr int TRANSFER_RUNNING = 0;
inline constexpr int TRANSFER_SUCCEEDED = 1;
inline constexpr int TRANSFER_FAILED = 2;

class CTransfer {
  public:
    CTransfer() = default;
    // Ending early (the host went away mid-transfer) removes an unfinished settings file.
    ~CTransfer() = default;
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    // One tick: a step of the machine of `m_nMode`. A tick that arrives while a step runs, or
    // after the transfer has ended, does nothing. Every device exchange completes inside the call.
    void OnTick();

    // TRANSFER_RUNNING, then TRANSFER_SUCCEEDED or TRANSFER_FAILED once, for good.
    int Result() const { return m_nResult; }
    bool Ended() const { return m_nResult != TRANSFER_RUNNING; }
    // Whether any command has gone to the device: a transfer refused before that left the device
    // as it was.
    bool DeviceTouched() const { return m_bDeviceTouched; }
    // Whether an NVMemWrite has gone to the device: before that, the region's content is as it was.
    bool WriteSent() const { return m_bWriteSent; }
    // Why the transfer failed when the device was not the cause (a region that cannot be walked,
    // a settings file that cannot be written), in one line; empty otherwise.
    const std::string& Why() const { return m_strWhy; }
    // Read mode into memory (m_bToMemory): the region's words in host order, once it succeeded.
    const uint32_t* RegionWords() const;

    // The remaining-time estimate of the write machine: sets `m_strRemaining` (the text under the
    // bar) and traces its figures. `writing` is true from the write pass, false from the verify
    // pass.
    void UpdateRemaining(int pos, int limit, bool writing);

    // Set by the caller before the first tick (the members of the action dialog).
    int m_nMode = 0;
    int m_nState = 0;
    CNVMemMap* m_pMap = nullptr;        // not owned
    MorvelApi* m_pApi = nullptr;        // not owned
    std::string m_strPath;              // read mode: the settings file to write
    bool m_bToMemory = false;           // read mode: keep the region in memory, write no file
    const uint32_t* m_pData = nullptr;  // write mode: host-order words, not owned
    uint32_t m_nDataBytes = 0;          // write mode: bytes at m_pData

    // Progress: the bar's position and limit, and the standard progress control's range (0 to
    // m_nProgressUpper) and position, which the dialog keeps in step.
    int m_nBarPos = 0;
    int m_nBarLimit = 1;
    int m_nProgressUpper = 0;
    int m_nProgressPos = 0;
    std::string m_strRemaining;  // text of the remaining-time line

    // Working state.
    CPageWalk m_walk;
    uint8_t m_nWriteReply = 0;
    uint32_t m_dwStartTick = 0;
    int m_nHalfElapsed = 0;
    double m_predict = 0;
    int m_nBusy = 0;

  private:
    void StepWrite();
    void StepRead();
    void End(int result);
    // Reports whether the region can be walked and the data is there; traces why not.
    bool CanWalk();
    uint32_t Words() const;
    uint8_t Device() const;

    int m_nResult = TRANSFER_RUNNING;
    bool m_bDeviceTouched = false;
    bool m_bWriteSent = false;
    std::string m_strWhy;
    // Read mode: the file image as words (48 header bytes, then the region), and the file.
    std::vector<uint32_t> m_image;
    CBackupFile m_file;
};
