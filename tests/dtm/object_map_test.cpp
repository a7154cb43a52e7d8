// The merged object map built from the records that classes link at static initialisation.
#include "ObjectEntryList.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {
// The map stores pointers to CLSIDs, so the tests recognise a row by the address of these
// constants.
const CLSID kA = platform::make_guid("00000000-0000-0000-0000-00000000000A");
const CLSID kB = platform::make_guid("00000000-0000-0000-0000-00000000000B");
const CLSID kC = platform::make_guid("00000000-0000-0000-0000-00000000000C");
}  // namespace

TEST(ObjectMap, StaticEntriesThenTheListInListOrderThenAZeroRow)
{
    // The list head is global and may already hold records from static initialisation. A null head
    // for the length of the test leaves only the two records below.
    vkq::test::scoped_value<ObjectEntryLink*> emptyList(ObjectEntryList, nullptr);
    ObjectEntryLink first{}, second{};
    first.entry.pclsid = &kA;
    second.entry.pclsid = &kB;
    LinkObjectEntry(first);
    LinkObjectEntry(second);  // pushed at the front: the list reads B, A

    // The second element stays zero and ends the static table. The result is therefore C, B, A and
    // a zero row.
    _ATL_OBJMAP_ENTRY staticEntries[2]{};
    staticEntries[0].pclsid = &kC;
    _ATL_OBJMAP_ENTRY* map = BuildObjectMap(staticEntries);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map[0].pclsid, &kC);
    EXPECT_EQ(map[1].pclsid, &kB);
    EXPECT_EQ(map[2].pclsid, &kA);
    EXPECT_EQ(map[3].pclsid, nullptr);
    EXPECT_EQ(map[3].pfnGetClassObject, nullptr);
    FreeObjectMap(map);
}

TEST(ObjectMap, EmptyInputsGiveJustTheTerminator)
{
    vkq::test::scoped_value<ObjectEntryLink*> emptyList(ObjectEntryList, nullptr);
    _ATL_OBJMAP_ENTRY staticEntries[1]{};
    // A table holding just its end row and no table at all must give the same map, which the
    // caller still has to free.
    for (const _ATL_OBJMAP_ENTRY* input : {static_cast<const _ATL_OBJMAP_ENTRY*>(staticEntries),
                                           static_cast<const _ATL_OBJMAP_ENTRY*>(nullptr)}) {
        _ATL_OBJMAP_ENTRY* map = BuildObjectMap(input);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map[0].pclsid, nullptr);
        EXPECT_EQ(map[0].pfnUpdateRegistry, nullptr);
        FreeObjectMap(map);
    }
}
