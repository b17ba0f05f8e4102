// Owning arrays of 8-bit texts (the argument vector), a splitter of separated texts and key/value
// pair arrays, all over one CResizeArray of pointers. An entry is either a heap copy of a
// zero-terminated text that the array owns, or null: the absent entry, which reads as "". Adding an
// empty text stores an absent entry. Indexes out of range are programming errors (assertions).
// Single-threaded; no locking. The whole interface is kept, including operations the program no
// longer calls (the list control fillers, sorting): it is the base library's
// contract and its tests hold it, so code ported from the original platform can rely on it.
#pragma once

#include "Baselib/resizear.h"

// What FillComboBox and FillListBox need from a list control; the window layer adapts its own.
class CStringListControl {
  public:
    virtual ~CStringListControl() = default;
    virtual void ResetContent() = 0;
    virtual int AddString(const char* text) = 0;
};

class CArgcArgvBase {
  public:
    CArgcArgvBase() = default;
    virtual ~CArgcArgvBase() = default;
    CArgcArgvBase(const CArgcArgvBase&) = delete;
    CArgcArgvBase& operator=(const CArgcArgvBase&) = delete;

    virtual int GetCount() const = 0;
    // Never null: an absent entry reads as "". Precondition 0 <= i < GetCount().
    virtual const char* GetAt(int i) const = 0;
    // Empties the control, then adds the entries from index `start` on, in order.
    virtual void FillComboBox(CStringListControl* combo, int start) const;
    virtual void FillListBox(CStringListControl* list, int start) const;
};

class CArgcArgv : public CArgcArgvBase {
  public:
    CArgcArgv() = default;
    ~CArgcArgv() override;

    int GetCount() const override;
    const char* GetAt(int i) const override;
    // Sorts the entries from `start` to the end in place, byte-wise (Sort) or ignoring the case
    // of ASCII letters (SortNoCase); absent entries sort as "". Earlier entries keep their places.
    virtual void Sort(int start);
    virtual void SortNoCase(int start);
    // Address of entry i's pointer (a char*, or null for an absent entry).
    virtual void** GetSlot(int i);
    // Frees entry i's text and removes the entry.
    virtual void RemoveAt(int i);
    // Removes entry i without freeing its text and returns the text, which the caller now owns
    // (release it with std::free); null for an absent entry.
    virtual void* DetachAt(int i);
    // Frees every text and empties the array.
    virtual void RemoveAll();

    // Appends a copy of `text`, or an absent entry when `text` is null or empty. Returns its index.
    int Add(const char* text);
    // Empties the array and cuts `text` into fields at `separator`. A field that begins with
    // `quote` runs to the next lone `quote` (a doubled one stands for one quote character, a
    // missing closing quote ends the field at the end of the text). Every LF is stored as CR LF.
    // With `trim`, leading and trailing spaces and tabs of a field are dropped. A field keeps at
    // most 8191 bytes; the rest of a longer field is skipped. Empty fields are absent entries; an
    // empty (or null) text gives one absent entry. Returns the number of entries.
    int Split(const char* text, char quote, char separator, bool trim);
    // Empties the array and appends every line of the file at `path`, terminators removed (CR LF
    // ends a line; a lone LF stays in the line), lines longer than 4095 bytes in pieces, empty
    // lines as absent entries. Returns 1, or 0 for a null path or a file that cannot be opened.
    int ReadLines(const char* path);

  protected:
    // Sorts the entries from `start` on; each entry is `width` slots whose first is the key text.
    void SortSlots(int start, int width, bool noCase);
    CResizeArray m_array;
};

// Pairs in the same pointer array, two slots per pair: the owned key text (or absent) and the value
// pointer, which this class does not own. Count, GetAt, sorting and the list-control fills work
// on the keys.
class CArgcArgvPairs : public CArgcArgv {
  public:
    CArgcArgvPairs() = default;
    ~CArgcArgvPairs() override;

    int GetCount() const override;
    const char* GetAt(int i) const override;
    void Sort(int start) override;
    void SortNoCase(int start) override;
    // Address of pair i: the key slot, followed by the value slot.
    void** GetSlot(int i) override;
    // Frees the key and removes the pair; owning arrays also delete the value.
    void RemoveAt(int i) override;
    // Removes pair i, frees its key and returns its value, which is neither deleted nor owned any
    // longer by the array.
    void* DetachAt(int i) override;
    // Frees every key (owning arrays delete every value) and empties the array.
    void RemoveAll() override;
    // Replaces the key of pair i by a copy of `text` (absent if null or empty).
    virtual void SetKey(int i, const char* text);

    // Appends the pair (the key copied, absent if null or empty). Returns its index.
    int Add(const char* key, void* value);
    void* GetValueAt(int i) const;

  protected:
    // Called for the value of every pair removed by RemoveAt or RemoveAll. Not owned here.
    virtual void DeleteValue(void* value);

  private:
    // A text splitter or line reader would break the two-slot layout.
    using CArgcArgv::ReadLines;
    using CArgcArgv::Split;
};

// A pair array that owns its values: removing a pair or emptying the array deletes the value. The
// deletion needs the value type, so the usable forms are the typed owners below.
class CArgcArgvOwnerPairs : public CArgcArgvPairs {
  public:
    CArgcArgvOwnerPairs() = default;
    ~CArgcArgvOwnerPairs() override = default;

  protected:
    void DeleteValue(void* value) override = 0;
};

// The owner of values of type T, deleted through T's destructor (virtual where T has one, as for
// window objects). Declare one per value type: `CArgcArgvTypedOwnerPairs<CNVMemMap> m_regions;`.
template <typename T>
class CArgcArgvTypedOwnerPairs : public CArgcArgvOwnerPairs {
  public:
    CArgcArgvTypedOwnerPairs() = default;
    // Deletes the values here: in the base destructors T is no longer known.
    ~CArgcArgvTypedOwnerPairs() override { RemoveAll(); }

    // Appends the pair; the array owns `value` from now on.
    int Add(const char* key, T* value) { return CArgcArgvPairs::Add(key, value); }
    T* GetValueAt(int i) const { return static_cast<T*>(CArgcArgvPairs::GetValueAt(i)); }
    // Removes pair i and hands its value back to the caller, who owns it from now on.
    T* DetachValueAt(int i) { return static_cast<T*>(DetachAt(i)); }

  protected:
    void DeleteValue(void* value) override { delete static_cast<T*>(value); }
};
