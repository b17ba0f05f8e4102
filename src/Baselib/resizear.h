// A growable byte buffer and a growable array of untyped pointers. Neither owns what the pointers
// point to. Single-threaded; objects belong to whoever constructs them.
#pragma once

#include <cstddef>

// Storage of `size` bytes, or none (null data) when the size is 0.
class CResizeBuffer {
  public:
    CResizeBuffer() = default;
    ~CResizeBuffer();
    CResizeBuffer(const CResizeBuffer&) = delete;
    CResizeBuffer& operator=(const CResizeBuffer&) = delete;

    // 0 frees the storage. From no storage: new_size zeroed bytes. Otherwise the storage is
    // reallocated keeping the common prefix; bytes gained by growing are not zeroed.
    // Precondition new_size >= 0. Throws std::bad_alloc when memory runs out.
    void SetSize(int new_size);

    int GetSize() const { return m_nSize; }
    unsigned char* GetData() { return m_pData; }
    const unsigned char* GetData() const { return m_pData; }

  private:
    unsigned char* m_pData = nullptr;
    int m_nSize = 0;
};

// Pointers in index order. The capacity is counted in pointer slots of the machine's own pointer
// size: 63 slots at first, doubled when an insertion would leave no free slot, so one slot always
// stays free after an insertion.
class CResizeArray {
  public:
    static constexpr int kInitialSlots = 63;
    static constexpr int kSlotBytes = static_cast<int>(sizeof(void*));

    CResizeArray();
    CResizeArray(const CResizeArray&) = delete;
    CResizeArray& operator=(const CResizeArray&) = delete;

    // Appends p; returns its index.
    int Add(void* p);
    // Moves the later entries down by one. Precondition 0 <= idx < count.
    void RemoveAt(int idx);
    // Count 0, storage zeroed; the capacity stays.
    void RemoveAll();

    int GetCount() const { return _x_argc; }
    // Precondition 0 <= idx < count.
    void* GetAt(int idx) const;
    void SetAt(int idx, void* p);
    // Address of entry idx's slot; later entries follow it. Precondition 0 <= idx < count.
    void** GetSlot(int idx);

    int GetCapacity() const { return m_buffer.GetSize() / kSlotBytes; }
    int GetCapacityBytes() const { return m_buffer.GetSize(); }

  private:
    void** Slots() { return reinterpret_cast<void**>(m_buffer.GetData()); }
    void* const* Slots() const { return reinterpret_cast<void* const*>(m_buffer.GetData()); }
    void MakeRoom();

    int _x_argc = 0;
    CResizeBuffer m_buffer;
};
