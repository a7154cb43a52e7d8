// Named parameter lists: creation with base and attributes, recursive deletion, members with
// duplicates, attributes by key, name equality by type and case, argument errors, and the working copy of the data set.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "param_list_fixture.h"

namespace {

using namespace param_list_fixture;
using platform::unique_variant;

// GoogleTest builds a new fixture object for every test, so each one starts with an empty store.
// The helpers all write their flag to the shared ok, so a test has to check ok before it calls the
// next helper.
struct ListTest : ::testing::Test {
    TestLists lists;
    VARIANT_BOOL ok = VARIANT_FALSE;
    const VARIANT none{};

    // The HRESULT is returned and the flag is left in ok. The defaults are VT_EMPTY variants: no
    // base makes the list a root, and no keys leave it without attributes.
    HRESULT create(const char16_t* name, const VARIANT& base = VARIANT{}, const VARIANT& keys = VARIANT{},
                   const VARIANT& values = VARIANT{})
    {
        return lists.CreateList(str(name), base, keys, values, &ok);
    }
    // The answer comes from the found flag alone; a missing list is still S_OK here, unlike in the
    // calls that work on a list. The call overwrites ok.
    bool exists(const VARIANT& name)
    {
        VARIANT_BOOL found = VARIANT_FALSE;
        EXPECT_EQ(lists.ListExists(name, &found, &ok), S_OK);
        return found == VARIANT_TRUE;
    }
    bool exists(const char16_t* name) { return exists(str(name)); }
    // Names come back in the order the store reports them, and the tests compare that order too. A
    // VT_EMPTY base asks for the root lists.
    std::vector<std::u16string> derived(const VARIANT& base)
    {
        unique_variant out;
        EXPECT_EQ(lists.GetDerivedListNames(base, out.get(), &ok), S_OK);
        return names(out);
    }
    // Reads ulVal without looking at the element type, so it suits only lists filled with ui4
    // values. A list without members yields VT_EMPTY, which elements() turns into an empty vector.
    std::vector<ULONG> members(const char16_t* name)
    {
        unique_variant out;
        EXPECT_EQ(lists.GetMembers(str(name), out.get(), &ok), S_OK);
        std::vector<ULONG> ids;
        for (const auto& e : elements(out))
            ids.push_back(e.ulVal);
        return ids;
    }
};

// ---------------------------------------------------------------------------------------------
// One list record
// ---------------------------------------------------------------------------------------------

TEST(CParamListEntry, CopiesNameBaseMembersAndAttributes)
{
    CParamListEntry list;
    EXPECT_EQ(list.listName.vt, VT_EMPTY);
    EXPECT_TRUE(list.members.empty());
    // release() hands the BSTR to the record; without it the temporary holder would still own the
    // string and clear it at the end of the statement.
    list.listName = str(u"UploadList").release();
    list.members.push_back(ui4(1006).release());
    auto attribute = std::make_unique<CParamListEntry::Attribute>();
    attribute->name = str(u"type").release();
    attribute->value = str(u"base").release();
    list.attributes.push_back(std::move(attribute));

    CParamListEntry copy(list);
    ASSERT_EQ(copy.members.size(), 1u);
    EXPECT_EQ(copy.members[0].ulVal, 1006u);
    ASSERT_EQ(copy.attributes.size(), 1u);
    EXPECT_EQ(platform::bstr_view(copy.attributes[0]->value.bstrVal), u"base");
    // Different pointers show that the copy has a string of its own, so each record can end
    // without touching the other's text.
    EXPECT_NE(copy.listName.bstrVal, list.listName.bstrVal);
}

// ---------------------------------------------------------------------------------------------
// Creation, base lists, recursive deletion
// ---------------------------------------------------------------------------------------------

TEST_F(ListTest, CreateRefusesDuplicatesAndMissingBases)
{
    EXPECT_EQ(create(u"A"), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // The second create of the same name is answered by S_FALSE and a FALSE flag, not by an error
    // code. A caller that tests only SUCCEEDED() would miss the refusal.
    EXPECT_EQ(create(u"A"), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // The base has to exist already. The name B stays free after the refusal, which the successful
    // create under A further down depends on.
    EXPECT_EQ(create(u"B", str(u"missing")), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_FALSE(exists(u"B"));
    EXPECT_EQ(create(u"B", str(u"A")), S_OK);
    EXPECT_EQ(derived(str(u"A")), (std::vector<std::u16string>{u"B"}));
    // With an empty base only A is listed: B has a base and therefore is no root.
    EXPECT_EQ(derived(none), (std::vector<std::u16string>{u"A"}));
}

// The tree is A with B and D below it, C below B, and a second root Other with E below it.
// Deleting A has to reach C through B, two levels down, while Other and E stay.
TEST_F(ListTest, DeleteTakesTheWholeSubtreeAndNothingElse)
{
    ASSERT_EQ(create(u"A"), S_OK);
    ASSERT_EQ(create(u"B", str(u"A")), S_OK);
    ASSERT_EQ(create(u"Other"), S_OK);
    // The subtree does not lie in one run of creations: Other comes between B and C, so the delete
    // has to follow the base names rather than the order of creation.
    ASSERT_EQ(create(u"C", str(u"B")), S_OK);
    ASSERT_EQ(create(u"D", str(u"A")), S_OK);
    ASSERT_EQ(create(u"E", str(u"Other")), S_OK);

    EXPECT_EQ(lists.DeleteList(str(u"A"), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    for (const char16_t* gone : {u"A", u"B", u"C", u"D"})
        EXPECT_FALSE(exists(gone)) << platform::to_utf8(gone);
    EXPECT_TRUE(exists(u"Other"));
    EXPECT_TRUE(exists(u"E"));
    // A second delete finds no list of that name any more and reports S_FALSE.
    EXPECT_EQ(lists.DeleteList(str(u"A"), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

// List names are compared strictly: the variant type has to agree and letter case counts. Members
// follow a looser rule, where VT_I4 2 equals VT_UI4 2.
TEST_F(ListTest, NamesMatchByTypeAndCase)
{
    ASSERT_EQ(lists.CreateList(str(u"5"), none, none, none, &ok), S_OK);
    // The string "5" exists at this point, but the number 5 does not; after the create with ui4(5)
    // below, both lists stand side by side.
    EXPECT_FALSE(exists(ui4(5)));
    EXPECT_TRUE(exists(str(u"5")));
    ASSERT_EQ(create(u"List"), S_OK);
    EXPECT_FALSE(exists(u"list"));
    EXPECT_EQ(create(u"list"), S_OK);  // a different list
    ASSERT_EQ(lists.CreateList(ui4(5), none, none, none, &ok), S_OK);
    EXPECT_TRUE(exists(ui4(5)));
    // VT_NULL names are equal to each other.
    unique_variant null;
    null.vt = VT_NULL;
    ASSERT_EQ(lists.CreateList(null, none, none, none, &ok), S_OK);
    EXPECT_EQ(lists.CreateList(null, none, none, none, &ok), S_FALSE);
}

// ---------------------------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------------------------

TEST_F(ListTest, MembersKeepDuplicatesAndRemovalTakesEveryOccurrence)
{
    ASSERT_EQ(create(u"L"), S_OK);
    unique_variant empty;
    // A list that exists but has no members leaves the output VT_EMPTY instead of giving a
    // zero-length array. Success with a TRUE flag tells this case from a missing list, which gives
    // S_FALSE.
    EXPECT_EQ(lists.GetMembers(str(u"L"), empty.get(), &ok), S_OK);
    EXPECT_EQ(empty.vt, VT_EMPTY);
    EXPECT_EQ(ok, VARIANT_TRUE);

    EXPECT_EQ(lists.AddMembers(str(u"L"), array_of({ui4(1).get(), ui4(2).get()}), &ok), S_OK);
    EXPECT_EQ(lists.AddMembers(str(u"L"), array_of({ui4(1).get()}), &ok), S_OK);
    // Members are appended in call order without a check for duplicates: {1, 2} and then {1} read
    // back as 1, 2, 1.
    EXPECT_EQ(members(u"L"), (std::vector<ULONG>{1, 2, 1}));

    // Starts as TRUE so that the FALSE below can only have been written by the call.
    VARIANT_BOOL removed = VARIANT_TRUE;
    // Removing nothing is a success, S_OK, while the flag says that no member went. The result
    // code alone therefore does not tell whether the list changed.
    EXPECT_EQ(lists.RemoveMembers(str(u"L"), array_of({}), &removed), S_OK);
    EXPECT_EQ(removed, VARIANT_FALSE);
    // One value in the argument takes both occurrences out of 1, 2, 1 and leaves 2.
    EXPECT_EQ(lists.RemoveMembers(str(u"L"), array_of({ui4(1).get()}), &removed), S_OK);
    EXPECT_EQ(removed, VARIANT_TRUE);
    EXPECT_EQ(members(u"L"), (std::vector<ULONG>{2}));
    // Member equality is value equality: VT_I4 2 removes VT_UI4 2.
    unique_variant two;
    two.vt = VT_I4;
    two.lVal = 2;
    EXPECT_EQ(lists.RemoveMembers(str(u"L"), array_of({two.get()}), &removed), S_OK);
    EXPECT_EQ(removed, VARIANT_TRUE);
    EXPECT_TRUE(members(u"L").empty());
}

TEST_F(ListTest, MembersStartAtTheArraysLowerBound)
{
    ASSERT_EQ(create(u"L"), S_OK);
    // Two elements with a lower bound of 5, so the valid indices are 5 and 6. Code that counts
    // from 0 would address elements that do not exist.
    SAFEARRAYBOUND bound{2, 5};
    SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &bound);
    ASSERT_NE(sa, nullptr);
    for (LONG i = 5; i < 7; ++i) {
        // The element put at index 5 is 105 and that at index 6 is 106, so both a lost element and
        // a wrong order show in the result. The array keeps its own copy, so id may end with each
        // round.
        unique_variant id = ui4(static_cast<ULONG>(100 + i));
        SafeArrayPutElement(sa, &i, id.get());
    }
    unique_variant arr;
    arr.vt = VT_ARRAY | VT_VARIANT;
    arr.parray = sa;
    EXPECT_EQ(lists.AddMembers(str(u"L"), arr, &ok), S_OK);
    EXPECT_EQ(members(u"L"), (std::vector<ULONG>{105, 106}));
}

// ---------------------------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------------------------

TEST_F(ListTest, AttributesByKeyInKeyOrder)
{
    // Keys and values are two parallel arrays paired by position: "type" gets "base" and "path"
    // gets "/a".
    ASSERT_EQ(create(u"L", none, array_of({str(u"type").get(), str(u"path").get()}),
                     array_of({str(u"base").get(), str(u"/a").get()})),
              S_OK);
    // An existing key keeps its place and takes the new value.
    EXPECT_EQ(lists.SetAttributes(str(u"L"), array_of({str(u"type").get(), str(u"name").get()}),
                                  array_of({str(u"derived").get(), str(u"N").get()}), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);

    unique_variant values;
    // The answer has one element per requested key, in the order of the request, which is neither
    // the order of creation nor of setting. An unknown key leaves a VT_EMPTY in its place, so
    // later values do not shift.
    EXPECT_EQ(lists.GetAttributes(str(u"L"),
                                  array_of({str(u"name").get(), str(u"missing").get(), str(u"type").get()}),
                                  values.get(), &ok),
              S_OK);
    const auto got = elements(values);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(text(got[0]), u"N");
    EXPECT_EQ(got[1].vt, VT_EMPTY);
    EXPECT_EQ(text(got[2]), u"derived");
}

// SetAttributes and CreateList differ after a bad key: the first keeps the pairs written before
// it, the second leaves no list behind.
TEST_F(ListTest, AttributeArgumentErrors)
{
    ASSERT_EQ(create(u"L"), S_OK);
    // Keys that are not an array: nothing changes, success.
    EXPECT_EQ(lists.SetAttributes(str(u"L"), str(u"type"), str(u"x"), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // Keys and values of different lengths.
    EXPECT_EQ(lists.SetAttributes(str(u"L"), array_of({str(u"a").get(), str(u"b").get()}),
                                  array_of({str(u"1").get()}), &ok),
              E_INVALIDARG);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // Values that are not an array.
    EXPECT_EQ(lists.SetAttributes(str(u"L"), array_of({str(u"a").get()}), str(u"1"), &ok), E_INVALIDARG);
    // An empty key stops the pairs; those before it stay.
    EXPECT_EQ(lists.SetAttributes(str(u"L"), array_of({str(u"a").get(), &none}),
                                  array_of({str(u"1").get(), str(u"2").get()}), &ok),
              E_UNEXPECTED);
    // Reads back after the E_UNEXPECTED: the pair a = 1 stood before the empty key and was stored,
    // so a failed SetAttributes may have changed the list in part.
    unique_variant values;
    ASSERT_EQ(lists.GetAttributes(str(u"L"), array_of({str(u"a").get()}), values.get(), &ok), S_OK);
    EXPECT_EQ(text(elements(values)[0]), u"1");
    // A failed attribute set on create creates nothing.
    EXPECT_EQ(create(u"M", none, array_of({&none}), array_of({str(u"1").get()})), E_UNEXPECTED);
    // The list itself is gone too, so the name M can be used for a new create.
    EXPECT_FALSE(exists(u"M"));
    // GetAttributes needs an array of keys.
    EXPECT_EQ(lists.GetAttributes(str(u"L"), str(u"a"), values.put(), &ok), E_INVALIDARG);
}

// The first block passes null outputs together with a name that is not in the store. E_INVALIDARG
// instead of S_FALSE shows that the pointers are checked before the list is looked up.
TEST(ListArguments, NullPointersAndMissingLists)
{
    TestLists lists;
    const VARIANT none{};
    unique_variant name = str(u"X");
    unique_variant out;
    VARIANT_BOOL ok = VARIANT_TRUE;
    VARIANT_BOOL flag = VARIANT_TRUE;
    // The refused create must leave no list X behind: the operations on a missing list below and
    // the later successful create under the same name depend on it.
    EXPECT_EQ(lists.CreateList(name, none, none, none, nullptr), E_INVALIDARG);
    EXPECT_EQ(lists.DeleteList(name, nullptr), E_INVALIDARG);
    EXPECT_EQ(lists.ListExists(name, nullptr, &ok), E_INVALIDARG);
    EXPECT_EQ(lists.ListExists(name, &flag, nullptr), E_INVALIDARG);
    EXPECT_EQ(lists.GetDerivedListNames(none, nullptr, &ok), E_INVALIDARG);
    EXPECT_EQ(lists.GetMembers(name, nullptr, &ok), E_INVALIDARG);
    EXPECT_EQ(lists.GetAttributes(name, none, nullptr, &ok), E_INVALIDARG);
    EXPECT_EQ(lists.RemoveMembers(name, none, nullptr), E_INVALIDARG);

    // Every operation on a missing list: S_FALSE with the flag FALSE.
    ok = VARIANT_TRUE;
    // The members argument is VT_EMPTY and no array, yet the answer is S_FALSE: for a list that is
    // not there, the missing list is what gets reported.
    EXPECT_EQ(lists.AddMembers(name, none, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // RemoveMembers has no separate success flag; this one tells whether a member was removed, so
    // it too is set to TRUE first to see it written.
    flag = VARIANT_TRUE;
    EXPECT_EQ(lists.RemoveMembers(name, none, &flag), S_FALSE);
    EXPECT_EQ(flag, VARIANT_FALSE);
    ok = VARIANT_TRUE;
    EXPECT_EQ(lists.GetMembers(name, out.get(), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(lists.SetAttributes(name, none, none, &ok), S_FALSE);
    EXPECT_EQ(lists.GetAttributes(name, none, out.get(), &ok), S_FALSE);
    EXPECT_EQ(lists.DeleteList(name, &ok), S_FALSE);

    // Member arrays must be VT_ARRAY|VT_VARIANT.
    ASSERT_EQ(lists.CreateList(name, none, none, none, &ok), S_OK);
    // A single VT_UI4 is not taken as an array of one member; callers have to wrap it.
    EXPECT_EQ(lists.AddMembers(name, ui4(1), &ok), E_INVALIDARG);
    EXPECT_EQ(lists.RemoveMembers(name, ui4(1), &flag), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// The working copy
// ---------------------------------------------------------------------------------------------

TEST_F(ListTest, WorkingCopyCopiesEveryRootWithItsMatchingSubtree)
{
    // Root R with members, attributes and two derived lists: one typed "base", one plain.
    ASSERT_EQ(create(u"R", none,
                     array_of({str(u"name").get(), str(u"path").get(), str(u"extra").get()}),
                     array_of({str(u"Root").get(), str(u"/r").get(), str(u"x").get()})),
              S_OK);
    ASSERT_EQ(lists.AddMembers(str(u"R"), array_of({ui4(7).get(), ui4(8).get()}), &ok), S_OK);
    // The attribute type = "base" is what gets this list copied along with its root.
    ASSERT_EQ(create(u"Typed", str(u"R"), array_of({str(u"type").get()}), array_of({str(u"base").get()})), S_OK);
    ASSERT_EQ(create(u"Under", str(u"Typed")), S_OK);  // plain, below a copied list
    ASSERT_EQ(create(u"Plain", str(u"R")), S_OK);
    // Has no type attribute at all; the version name V2 inside the list name is enough.
    ASSERT_EQ(create(u"V2_Special", str(u"R")), S_OK);  // its name carries the version name
    // A stale working copy goes first.
    ASSERT_EQ(create(u"WORKING_COPY"), S_OK);
    // Hangs below the old working copy, so it goes only if that one is deleted with its whole
    // subtree.
    ASSERT_EQ(create(u"Stale", str(u"WORKING_COPY")), S_OK);

    ASSERT_EQ(kofdt::PrepareWorkingCopy(&lists, u"V2"), S_OK);

    EXPECT_FALSE(exists(u"Stale"));
    // The copy of a root is the source name with "_COPY" added, hung below WORKING_COPY. R has
    // neither a type attribute nor V2 in its name, so the test for matching lists does not apply
    // to roots.
    EXPECT_EQ(derived(str(u"WORKING_COPY")), (std::vector<std::u16string>{u"R_COPY"}));
    EXPECT_EQ(members(u"R_COPY"), (std::vector<ULONG>{7, 8}));
    // The copies keep the tree shape: both hang below R_COPY, as their sources hang below R.
    EXPECT_EQ(derived(str(u"R_COPY")), (std::vector<std::u16string>{u"Typed_COPY", u"V2_Special_COPY"}));
    EXPECT_FALSE(exists(u"Plain_COPY"));
    EXPECT_FALSE(exists(u"Under_COPY"));  // neither typed nor named for the version

    unique_variant values;
    // Asks for four keys to see which attributes travel: name and path arrive, extra does not, and
    // treegroup_id, which R never had, reads as VT_EMPTY.
    ASSERT_EQ(lists.GetAttributes(str(u"R_COPY"),
                                  array_of({str(u"name").get(), str(u"path").get(), str(u"treegroup_id").get(),
                                            str(u"extra").get()}),
                                  values.get(), &ok),
              S_OK);
    const auto got = elements(values);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(text(got[0]), u"Root");
    EXPECT_EQ(text(got[1]), u"/r");
    EXPECT_EQ(got[2].vt, VT_EMPTY);
    EXPECT_EQ(got[3].vt, VT_EMPTY);  // not one of the copied attributes

    // Preparing again replaces the working copy rather than adding to it.
    ASSERT_EQ(kofdt::PrepareWorkingCopy(&lists, u"V2"), S_OK);
    // The copies from the first run hang below WORKING_COPY and are deleted with it, so the second
    // run again finds R as the only source and makes no copy of a copy.
    EXPECT_EQ(derived(str(u"WORKING_COPY")), (std::vector<std::u16string>{u"R_COPY"}));
}

// An empty store is a success that creates nothing, not even an empty WORKING_COPY. A null store
// pointer gives E_POINTER, not the E_INVALIDARG the list methods use for their null outputs.
TEST_F(ListTest, NoWorkingCopyWithoutLists)
{
    ASSERT_EQ(kofdt::PrepareWorkingCopy(&lists, u"V"), S_OK);
    EXPECT_FALSE(exists(u"WORKING_COPY"));
    EXPECT_EQ(kofdt::PrepareWorkingCopy(nullptr, u"V"), E_POINTER);
}

}  // namespace
