// The transfer between the updater and one memory region, one step per tick: write mode backs the
// region up on the device, writes it chunk by chunk, reads it back and compares, then erases the
// device's backup; read mode reads the region into a sealed settings file (or into memory). The
// action dialog drives it from its timer and draws its progress; q5cli drives it in a loop.
//
// A transfer is made for one job (CTransfer::Write, Read or ReadToMemory) and then only ticked
// and asked: which phase it is in, how far it is, how it ended.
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

// What a transfer does, and on what. Made by CTransfer::Write, Read and ReadToMemory; a job of
// another mode, or without a region or API, ends at its first tick with TRANSFER_FAILED.
struct TransferJob {
    int mode = 0;                    // TRANSFER_MODE_READ or TRANSFER_MODE_WRITE
    CNVMemMap* map = nullptr;        // not owned; outlives the transfer
    MorvelApi* api = nullptr;        // not owned; outlives the transfer
    const uint32_t* data = nullptr;  // write: host-order words, not owned
    uint32_t dataBytes = 0;          // write: bytes at `data`
    std::string path;                // write: the file's name for the traces; read: the file
    bool toMemory = false;           // read: keep the region in memory, write no file
};

// Where a transfer stands, as its callers show it.
enum class TransferPhase {
    Backup,  // write: the device saves its backup of the region
    Write,   // write: the chunks go to the device
    Verify,  // write: the region is read back and compared
    Commit,  // write: the device drops its backup
    Read,    // read: the region is read
};

// The write machine's estimate of the time left, from how far it is and how long it took so far:
// the text under the bar ("Remaining: m:ss"), empty for the first second.
struct CRemainingTime {
    uint32_t startTick = 0;
    int halfElapsed = 0;  // milliseconds to half of the bar, once reached
    double predict = 0;   // smoothed prediction of the whole time, milliseconds
    std::string text;
    int secondsLeft = -1;  // the same as a number; -1 while there is no estimate

    // Updates the estimate for `pos` of `limit` and traces its figures. `writing` is true from the
    // write pass, false from the verify pass.
    void Update(int pos, int limit, bool writing);
};

class CTransfer {
  public:
    // A transfer with no job: its first tick ends it with TRANSFER_FAILED.
    CTransfer() = default;
    explicit CTransfer(TransferJob job) : m_job(std::move(job)) {}
    // Ending early (the host went away mid-transfer) removes an unfinished settings file.
    ~CTransfer() = default;
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    // Writes `dataBytes` bytes of host-order words into the region of `map`. `path` names the file
    // the data came from, for the traces.
    static TransferJob Write(CNVMemMap& map, MorvelApi& api, const uint32_t* data,
                             uint32_t dataBytes, std::string path = std::string());
    // Reads the region of `map` into a sealed settings file at `path` (see CBackupFile).
    static TransferJob Read(CNVMemMap& map, MorvelApi& api, std::string path);
    // Reads the region of `map` into memory only (RegionWords).
    static TransferJob ReadToMemory(CNVMemMap& map, MorvelApi& api);

    // One tick: a step of the machine. A tick that arrives while a step runs, or after the
    // transfer has ended, does nothing. Every device exchange completes inside the call.
    void OnTick();

    // TRANSFER_RUNNING, then TRANSFER_SUCCEEDED or TRANSFER_FAILED once, for good.
    int Result() const { return m_nResult; }
    bool Ended() const { return m_nResult != TRANSFER_RUNNING; }
    // Whether a step is running (a tick now would be dropped).
    bool Busy() const { return m_nBusy != 0; }
    TransferPhase Phase() const;
    // The number of the step the machine is at, as the trace lines name it ("state 5: ..."); for
    // diagnostics and the machine's own tests. Callers decide by Phase().
    int TracedStep() const { return m_nState; }
    // Whether any command has gone to the device: a transfer refused before that left the device
    // as it was.
    bool DeviceTouched() const { return m_bDeviceTouched; }
    // Whether an NVMemWrite has gone to the device: before that, the region's content is as it was.
    bool WriteSent() const { return m_bWriteSent; }
    // Why the transfer failed when the device was not the cause (a region that cannot be walked,
    // a settings file that cannot be written), in one line; empty otherwise.
    const std::string& Why() const { return m_strWhy; }
    // Why the transfer failed, whatever the cause: Why() when the device was not the cause, else
    // what the exchange met, with the step it was in first ("writing page 0x12: NVMemWrite:
    // reading the reply: device not connected"). Empty while it runs or after a success, and
    // after a stop from outside.
    const std::string& Failure() const { return m_strWhy.empty() ? m_strFailure : m_strWhy; }
    // Read mode into memory: the region's words in host order, once it succeeded.
    const uint32_t* RegionWords() const;

    const TransferJob& Job() const { return m_job; }

    // Progress: the bar's position and limit, and the standard progress control's range (0 to
    // ProgressUpper) and position, which the dialog keeps in step; the remaining-time text.
    int BarPos() const { return m_nBarPos; }
    int BarLimit() const { return m_nBarLimit; }
    int ProgressUpper() const { return m_nProgressUpper; }
    int ProgressPos() const { return m_nProgressPos; }
    const std::string& Remaining() const { return m_remaining.text; }
    int RemainingSeconds() const { return m_remaining.secondsLeft; }

  private:
    // The write machine's steps. The numbers are the ones its trace lines carry; 3 was never
    // used.
    enum WriteStep : int {
        kStartBackup = 0,
        kWaitForBackup = 1,
        kBackupDone = 2,
        kStartWrite = 4,
        kWriteChunk = 5,
        kWaitForChunk = 6,
        kStartVerify = 7,
        kVerifyChunk = 8,
        kEraseBackup = 9,
        kWaitForErase = 10,
        kWriteDone = 11,
    };
    // The read machine's steps.
    enum ReadStep : int {
        kStartRead = 0,
        kReadChunk = 1,
    };

    void StepWrite();
    void StartBackup();
    void WaitForBackup();
    void StartWrite();
    void WriteChunk();
    void WaitForChunk();
    void StartVerify();
    void VerifyChunk();
    void EraseBackup();
    void WaitForErase();

    void StepRead();
    void StartRead();
    void ReadChunk();

    void End(int result);
    // Ends with TRANSFER_FAILED after a device command failed during `step`.
    void FailOnDevice(const std::string& step);
    // Reports whether the region can be walked and the data is there; traces why not.
    bool CanWalk();
    uint32_t Words() const;
    uint8_t Device() const;
    int WriteLimit() const { return static_cast<int>(m_job.dataBytes / 2); }

    TransferJob m_job;
    int m_nState = 0;
    int m_nResult = TRANSFER_RUNNING;
    int m_nBusy = 0;
    bool m_bDeviceTouched = false;
    bool m_bWriteSent = false;
    std::string m_strWhy;
    std::string m_strFailure;

    int m_nBarPos = 0;
    int m_nBarLimit = 1;
    int m_nProgressUpper = 0;
    int m_nProgressPos = 0;
    CRemainingTime m_remaining;

    CPageWalk m_walk;
    uint8_t m_nWriteReply = 0;
    // Read mode: the file image as words (48 header bytes, then the region), and the file.
    std::vector<uint32_t> m_image;
    CBackupFile m_file;
};
