/*
 * Implements owning arrays of heap-copied texts over one CResizeArray, in two layouts: CArgcArgv
 * keeps one slot per entry, and CArgcArgvPairs keeps two, the key and then the value. Texts are
 * copied with malloc by CopyText and freed with free; null slots are absent entries that GetAt
 * reports as "". Split builds entries through a bounded FieldBuffer and Add. Pair removal takes
 * slots out of the array before it frees keys and passes values to DeleteValue, which typed owners
 * override to delete them. Sorting runs qsort over whole entries, so a pair's value moves with its
 * key.
 */
#include "Baselib/argcargv.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Baselib/baseassert.h"
#include "Baselib/filefiofn.h"

namespace {

// A heap copy of `text`, or null (the absent entry) for a null or empty text.
char* CopyText(const char* text) {
    // Null and "" both give null, so an empty text is stored as an absent entry. A failed
    // allocation throws instead of storing null.
    if (text == nullptr || text[0] == '\0') {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text, length + 1);
    return copy;
}

const char* TextOrEmpty(const void* entry) {
    return entry != nullptr ? static_cast<const char*>(entry) : "";
}

unsigned char FoldCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Folds both sides and stops at the first difference or at a shared terminator. The difference of
// the folded bytes gives the order, so "abc" sorts before "ABD".
int CompareNoCase(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        const unsigned char cx = FoldCase(*x);
        const unsigned char cy = FoldCase(*y);
        if (cx != cy || cx == 0) {
            return static_cast<int>(cx) - static_cast<int>(cy);
        }
    }
}

// qsort comparators: each element starts with the key's slot.
int CompareSlots(const void* a, const void* b) {
    // qsort passes pointers to elements. The first slot of each element holds the key text, and a
    // null key is read as "".
    return std::strcmp(TextOrEmpty(*static_cast<void* const*>(a)),
                       TextOrEmpty(*static_cast<void* const*>(b)));
}

int CompareSlotsNoCase(const void* a, const void* b) {
    return CompareNoCase(TextOrEmpty(*static_cast<void* const*>(a)),
                         TextOrEmpty(*static_cast<void* const*>(b)));
}

// The field under construction in Split: bounded, the rest of an over-long field is dropped.
class FieldBuffer {
  public:
    static constexpr size_t kSize = 8192;

    void Put(char c) {
        // At most kSize - 1 bytes are kept, which leaves room for the terminator written by Text;
        // later bytes are dropped silently.
        if (m_length < kSize - 1) {
            m_text[m_length++] = c;
        }
    }
    // An LF is kept as CR LF.
    void PutText(char c) {
        if (c == '\n') {
            Put('\r');
        }
        Put(c);
    }
    void TrimEnd() {
        while (m_length > 0 && (m_text[m_length - 1] == ' ' || m_text[m_length - 1] == '\t')) {
            --m_length;
        }
    }
    const char* Text() {
        // This terminates the text in place on each call without changing the length, so Put can
        // go on appending.
        m_text[m_length] = '\0';
        return m_text;
    }

  private:
    char m_text[kSize];
    size_t m_length = 0;
};

}  // namespace

void CArgcArgvBase::FillComboBox(CStringListControl* combo, int start) const {
    BASELIB_ASSERT(combo != nullptr);
    combo->ResetContent();
    // A negative start counts as 0.
    for (int i = start < 0 ? 0 : start; i < GetCount(); ++i) {
        combo->AddString(GetAt(i));
    }
}

void CArgcArgvBase::FillListBox(CStringListControl* list, int start) const {
    BASELIB_ASSERT(list != nullptr);
    list->ResetContent();
    for (int i = start < 0 ? 0 : start; i < GetCount(); ++i) {
        list->AddString(GetAt(i));
    }
}

// ---------------------------------------------------------------------------------------------
// CArgcArgv

CArgcArgv::~CArgcArgv() {
    // Absent slots hold null, and free on null does nothing.
    for (int i = 0; i < m_array.GetCount(); ++i) {
        std::free(m_array.GetAt(i));
    }
}

int CArgcArgv::GetCount() const {
    return m_array.GetCount();
}

const char* CArgcArgv::GetAt(int i) const {
    return TextOrEmpty(m_array.GetAt(i));
}

void CArgcArgv::SortSlots(int start, int width, bool noCase) {
    BASELIB_ASSERT(start >= 0);
    // Only whole entries are counted, so 6 slots with width 2 give 3 entries. With fewer than two
    // entries from start, there is nothing to order.
    const int entries = m_array.GetCount() / width;
    if (entries - start < 2) {
        return;
    }
    // Each qsort element spans width slots, so a pair moves as one. start counts entries: start 1
    // with width 2 begins at slot 2.
    std::qsort(m_array.GetSlot(start * width), static_cast<size_t>(entries - start),
               static_cast<size_t>(width) * sizeof(void*),
               noCase ? CompareSlotsNoCase : CompareSlots);
}

void CArgcArgv::Sort(int start) {
    SortSlots(start, 1, false);
}

void CArgcArgv::SortNoCase(int start) {
    SortSlots(start, 1, true);
}

void** CArgcArgv::GetSlot(int i) {
    return m_array.GetSlot(i);
}

void CArgcArgv::RemoveAt(int i) {
    void* text = m_array.GetAt(i);
    m_array.RemoveAt(i);
    std::free(text);
}

void* CArgcArgv::DetachAt(int i) {
    void* text = m_array.GetAt(i);
    // Nothing is freed here; the caller takes the text.
    m_array.RemoveAt(i);
    return text;
}

void CArgcArgv::RemoveAll() {
    for (int i = 0; i < m_array.GetCount(); ++i) {
        std::free(m_array.GetAt(i));
    }
    m_array.RemoveAll();
}

int CArgcArgv::Add(const char* text) {
    return m_array.Add(CopyText(text));
}

// Each pass builds one field. After a closing quote, the text up to the separator becomes the next
// field, so `"ab"cd,e` gives ab, cd and e.
int CArgcArgv::Split(const char* text, char quote, char separator, bool trim) {
    RemoveAll();
    const char* p = text != nullptr ? text : "";
    for (;;) {
        FieldBuffer field;
        if (trim) {
            while (*p == ' ' || *p == '\t') {
                ++p;
            }
        }
        if (quote != '\0' && *p == quote) {
            ++p;
            while (*p != '\0') {
                if (*p == quote) {
                    if (p[1] != quote) {
                        ++p;  // the closing quote; what follows is read as usual
                        break;
                    }
                    // A doubled quote is stored with Put, which skips the LF-to-CR-LF conversion.
                    field.Put(quote);
                    p += 2;
                    continue;
                }
                field.PutText(*p++);
            }
        } else {
            while (*p != '\0' && *p != separator) {
                field.PutText(*p++);
            }
        }
        if (trim) {
            field.TrimEnd();
        }
        Add(field.Text());
        // A trailing separator gives one more, empty field: "a," yields "a" and an absent entry.
        if (*p == '\0') {
            break;
        }
        if (*p == separator) {
            ++p;
        }
    }
    return GetCount();
}

int CArgcArgv::ReadLines(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    // A null path leaves the array as it was; a file that fails to open leaves it empty.
    RemoveAll();
    CBufferedFile file;
    if (!file.Open(path, "rb", 4096)) {
        return 0;
    }
    char line[4096];
    while (file.ReadLine(line, sizeof line, true, false) != nullptr) {
        Add(line);
    }
    file.Close();
    return 1;
}

// ---------------------------------------------------------------------------------------------
// CArgcArgvPairs

CArgcArgvPairs::~CArgcArgvPairs() {
    // Keys only: values are deleted by the typed owners' destructors, where their type is known.
    for (int i = 0; i < m_array.GetCount(); i += 2) {
        std::free(m_array.GetAt(i));
    }
    // The array is emptied here so the CArgcArgv destructor, which runs next, finds no value
    // pointers to pass to free.
    m_array.RemoveAll();
}

int CArgcArgvPairs::GetCount() const {
    // Two slots per pair, so 6 slots are 3 pairs.
    return m_array.GetCount() / 2;
}

const char* CArgcArgvPairs::GetAt(int i) const {
    BASELIB_ASSERT(i >= 0 && i < GetCount());
    return TextOrEmpty(m_array.GetAt(2 * i));
}

void CArgcArgvPairs::Sort(int start) {
    SortSlots(start, 2, false);
}

void CArgcArgvPairs::SortNoCase(int start) {
    SortSlots(start, 2, true);
}

void** CArgcArgvPairs::GetSlot(int i) {
    BASELIB_ASSERT(i >= 0 && i < GetCount());
    return m_array.GetSlot(2 * i);
}

void CArgcArgvPairs::RemoveAt(int i) {
    BASELIB_ASSERT(i >= 0 && i < GetCount());
    void* key = m_array.GetAt(2 * i);
    void* value = m_array.GetAt(2 * i + 1);
    // The value slot is removed first, so index 2 * i still names the key when it is removed.
    m_array.RemoveAt(2 * i + 1);
    m_array.RemoveAt(2 * i);
    // Out of the array before the value goes, so a destructor that looks at the list sees it
    // without the pair.
    std::free(key);
    DeleteValue(value);
}

void* CArgcArgvPairs::DetachAt(int i) {
    BASELIB_ASSERT(i >= 0 && i < GetCount());
    void* key = m_array.GetAt(2 * i);
    void* value = m_array.GetAt(2 * i + 1);
    m_array.RemoveAt(2 * i + 1);
    m_array.RemoveAt(2 * i);
    // Only the key is freed; DeleteValue is not called, so the value stays alive for the caller.
    std::free(key);
    return value;
}

void CArgcArgvPairs::RemoveAll() {
    // Taken out of the array first, so that a value's destructor never meets a half-emptied list.
    CResizeArray taken;
    for (int i = 0; i < m_array.GetCount(); ++i) {
        taken.Add(m_array.GetAt(i));
    }
    m_array.RemoveAll();
    // The copy is read two slots at a time: the key is freed and the value is handed to
    // DeleteValue.
    for (int i = 0; i < taken.GetCount(); i += 2) {
        std::free(taken.GetAt(i));
        DeleteValue(taken.GetAt(i + 1));
    }
}

void CArgcArgvPairs::SetKey(int i, const char* text) {
    BASELIB_ASSERT(i >= 0 && i < GetCount());
    // The copy is made before the old key is freed, so SetKey(i, GetAt(i)) still copies a live
    // text.
    char* copy = CopyText(text);
    void** slot = m_array.GetSlot(2 * i);
    std::free(*slot);
    *slot = copy;
}

int CArgcArgvPairs::Add(const char* key, void* value) {
    m_array.Add(CopyText(key));
    m_array.Add(value);
    // Returns the index of the new pair, not of its slots.
    return GetCount() - 1;
}

void* CArgcArgvPairs::GetValueAt(int i) const {
    BASELIB_ASSERT(i >= 0 && i < GetCount());
    return m_array.GetAt(2 * i + 1);
}

// The base pair array does not own its values, so this does nothing.
void CArgcArgvPairs::DeleteValue(void* /*value*/) {}
