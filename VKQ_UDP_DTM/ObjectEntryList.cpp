/*
 * Joins the statically listed object-map rows and the linked ones into one heap array ended by a
 * zeroed row.
 */
#include "ObjectEntryList.h"

#include <new>

// A constant initialiser, so the head is null before any dynamic initialiser calls
// LinkObjectEntry, whatever the order of the units. Linked records must outlive the list.
ObjectEntryLink* ObjectEntryList = nullptr;

void LinkObjectEntry(ObjectEntryLink& link)
{
    link.next = ObjectEntryList;
    ObjectEntryList = &link;
}

_ATL_OBJMAP_ENTRY* BuildObjectMap(const _ATL_OBJMAP_ENTRY* staticEntries)
{
    size_t count = 0;
    if (staticEntries != nullptr)
        while (staticEntries[count].pclsid != nullptr)
            ++count;
    const size_t staticCount = count;
    for (const ObjectEntryLink* link = ObjectEntryList; link != nullptr; link = link->next)
        ++count;

    auto* map = new (std::nothrow) _ATL_OBJMAP_ENTRY[count + 1]{};
    if (map == nullptr)
        return nullptr;
    for (size_t i = 0; i < staticCount; ++i)
        map[i] = staticEntries[i];
    size_t i = staticCount;
    for (const ObjectEntryLink* link = ObjectEntryList; link != nullptr; link = link->next)
        map[i++] = link->entry;
    return map;  // map[count] stays zeroed: the terminator
}

void FreeObjectMap(_ATL_OBJMAP_ENTRY* map) { delete[] map; }
