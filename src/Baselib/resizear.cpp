/*
 * Two growable containers built on the C heap. CResizeBuffer holds calloc or realloc storage of a
 * given byte size. CResizeArray stores void* slots in a CResizeBuffer, with _x_argc counting the
 * used slots. MakeRoom doubles the storage before an Add would fill the last slot.
 */
#include "Baselib/resizear.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Baselib/baseassert.h"

CResizeBuffer::~CResizeBuffer() {
    std::free(m_pData);
}

void CResizeBuffer::SetSize(int new_size) {
    BASELIB_ASSERT(new_size >= 0);
    if (new_size == 0) {
        std::free(m_pData);
        m_pData = nullptr;
        m_nSize = 0;
        return;
    }
    if (m_pData == nullptr) {
        // Only a first allocation is zeroed. realloc leaves the grown tail undefined, and on
        // failure the old block stays in place.
        m_pData = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(new_size), 1));
        if (m_pData == nullptr) {
            throw std::bad_alloc();
        }
        m_nSize = new_size;
        return;
    }
    if (m_nSize == new_size) {
        return;
    }
    void* grown = std::realloc(m_pData, static_cast<size_t>(new_size));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    m_pData = static_cast<unsigned char*>(grown);
    m_nSize = new_size;
}

CResizeArray::CResizeArray() {
    m_buffer.SetSize(kInitialSlots * kSlotBytes);
}

void CResizeArray::MakeRoom() {
    if (m_buffer.GetSize() == 0) {
        m_buffer.SetSize(kInitialSlots * kSlotBytes);
    }
    const int capacity = m_buffer.GetSize();
    // Growth happens when the entry being added would take the last free slot. With 63 slots,
    // adding the 62nd entry leaves one free; adding the 63rd first doubles the storage to 126
    // slots. The assertion below keeps the doubled byte count within int.
    if (_x_argc * kSlotBytes + kSlotBytes >= capacity) {
        BASELIB_ASSERT(capacity <= INT_MAX / 2);
        m_buffer.SetSize(capacity * 2);
    }
}

int CResizeArray::Add(void* p) {
    MakeRoom();
    Slots()[_x_argc] = p;
    return _x_argc++;
}

void CResizeArray::RemoveAt(int idx) {
    BASELIB_ASSERT(idx >= 0 && idx < _x_argc);
    void** slots = Slots();
    // Moves count - idx - 1 slots. Removing index 1 of 4 moves the entries at 2 and 3.
    std::memmove(slots + idx, slots + idx + 1,
                 static_cast<size_t>(_x_argc - idx - 1) * sizeof(void*));
    --_x_argc;
    // The vacated last slot is nulled so no stale pointer stays past the count.
    slots[_x_argc] = nullptr;
}

void CResizeArray::RemoveAll() {
    _x_argc = 0;
    if (m_buffer.GetData() != nullptr) {
        // The whole storage is zeroed, including slots past the count that growth left undefined.
        std::memset(m_buffer.GetData(), 0, static_cast<size_t>(m_buffer.GetSize()));
    }
}

void* CResizeArray::GetAt(int idx) const {
    BASELIB_ASSERT(idx >= 0 && idx < _x_argc);
    return Slots()[idx];
}

void CResizeArray::SetAt(int idx, void* p) {
    BASELIB_ASSERT(idx >= 0 && idx < _x_argc);
    Slots()[idx] = p;
}

void** CResizeArray::GetSlot(int idx) {
    BASELIB_ASSERT(idx >= 0 && idx < _x_argc);
    return Slots() + idx;
}
