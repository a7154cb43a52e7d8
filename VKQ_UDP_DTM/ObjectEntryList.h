// The merged object map: classes whose compilation units link an object-map record into one list
// at static initialisation, copied at load time into the zero-terminated map the module serves.
#pragma once

#include "platform/atlcom.h"

// One object-map record and the next in the list.
struct ObjectEntryLink {
    _ATL_OBJMAP_ENTRY entry;
    ObjectEntryLink* next;
};

// Head of the list of linked records; null until the first static initialiser runs.
extern ObjectEntryLink* ObjectEntryList;

// Pushes the record at the front of ObjectEntryList (run by one static initialiser per class).
void LinkObjectEntry(ObjectEntryLink& link);

// A new array of the static entries (up to their terminating row, null pclsid; may be null) followed
// by the list's records in list order, ended by a zeroed row. Free it with FreeObjectMap; null only
// when memory runs out.
_ATL_OBJMAP_ENTRY* BuildObjectMap(const _ATL_OBJMAP_ENTRY* staticEntries);
void FreeObjectMap(_ATL_OBJMAP_ENTRY* map);

// Links class T's object-map record into ObjectEntryList when its compilation unit initialises.
template <class T>
struct ObjectEntryAutoLink {
    explicit ObjectEntryAutoLink(const CLSID* clsid) noexcept
    {
        m_link.entry = platform::object_entry<T>(clsid);
        m_link.next = nullptr;
        LinkObjectEntry(m_link);
    }
    ObjectEntryLink m_link;
};
