// Relations on the set path: flag relations through SetParameterFlags, value relations through the
// whole set path, the batch of SetParameterValue with its replay, and value relations in a cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param/koParamRelations.h"
#include "param_test_owner.h"
#include "platform/holder.h"

namespace {

using namespace kofdt::relation;
using vkq::test::param_test_owner;
using vkq::test::param_test_owner_ptr;

class RelationSetTest : public ::testing::Test {
protected:
    void number(ULONG id, double value, const char* expression = nullptr, ULONG flags = PF_DEFAULT_FLAGS)
    {
        owner->AddNumericParameter(&fresh, 0, id, 0, "number", 0, VT_I4, 0, 1000, 0, value, FALSE, flags, 1, 0,
                                   nullptr, 0, nullptr, PCK_RANGE, nullptr, 0, expression);
    }
    void commit() { owner->SwapParamCollection(fresh); }

    LONG value_of(ULONG id)
    {
        platform::unique_variant v;
        EXPECT_EQ(owner->GetParameterValue(CFdtVariant(id), v.get()), S_OK);
        platform::unique_variant out;
        EXPECT_EQ(VariantChangeType(out.get(), v.get(), 0, VT_I4), S_OK);
        return out.get()->lVal;
    }
    DWORD flags_of(ULONG id)
    {
        ParInfo record;
        EXPECT_EQ(owner->GetParInfoFields(id, PIF_FLAGS, &record), S_OK);
        return record.flags;
    }
    HRESULT set(ULONG id, LONG value)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        return owner->SetParameterValue(CFdtVariant(id), v);
    }
    HRESULT relations(DWORD ownerId, const char16_t* list)
    {
        std::u16string copy(list);
        return owner->ProcessRelations(ownerId, copy.data(), FALSE, kReasonApplied);
    }
    std::vector<std::string> log_with(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& entry : owner->log())
            if (entry.rfind(prefix, 0) == 0)
                found.push_back(entry);
        return found;
    }
    // The flag events (9994) and the id each names.
    std::vector<ULONG> flag_events()
    {
        std::vector<ULONG> ids;
        for (const auto& event : owner->events()) {
            if (event.id != 9994)
                continue;
            const VARIANT& data = event.data.value();
            EXPECT_EQ(data.vt, VT_ARRAY | VT_VARIANT);
            VARIANT first;
            VariantInit(&first);
            LONG index = 0;
            SafeArrayGetElement(data.parray, &index, &first);
            ids.push_back(first.ulVal);
        }
        return ids;
    }

    param_test_owner_ptr owner = param_test_owner::create();
    CParamCollection fresh;
};

TEST_F(RelationSetTest, InactiveRelationsSetOrClearTheUncheckedFlagWhenTheHookApplies)
{
    number(1, 3);
    number(2, 0);
    commit();
    const DWORD before = flags_of(2);
    EXPECT_EQ(relations(1, u"relation(2,2)"), S_OK);  // the default hook does not apply
    EXPECT_EQ(flags_of(2), before);
    EXPECT_TRUE(flag_events().empty());

    HRESULT answer = S_OK;
    owner->inactiveHook = [&](IkoFdtParameterHandler4*, DWORD, DWORD, DWORD, BOOL* apply) {
        *apply = TRUE;
        return answer;
    };
    EXPECT_EQ(relations(1, u"relation(2,2)"), S_OK);
    EXPECT_EQ(flags_of(2), before | PF_UNCHECKED);
    EXPECT_EQ(flag_events(), (std::vector<ULONG>{2}));
    answer = S_FALSE;
    EXPECT_EQ(relations(1, u"relation(2,2)"), S_OK);
    EXPECT_EQ(flags_of(2), before & ~PF_UNCHECKED);
    // A failing hook that applies also makes the parameter active, and the action still answers S_OK.
    answer = E_FAIL;
    EXPECT_EQ(relations(1, u"relation(2,2,2,99)"), S_OK);
    EXPECT_EQ(flags_of(2), before & ~PF_UNCHECKED);
}

TEST_F(RelationSetTest, WriteAccessRelationsSetOrClearTheEditableFlagFromTheAccessBits)
{
    number(1, 3);
    number(2, 0);
    commit();
    HRESULT bits = 0;
    owner->writeAccessHook = [&](IkoFdtParameterHandler4*, DWORD, DWORD, DWORD, BOOL* apply) {
        *apply = TRUE;
        return bits;
    };
    EXPECT_EQ(relations(1, u"relation(3,2)"), S_OK);
    EXPECT_EQ(flags_of(2) & PF_EDITABLE, 0u);
    bits = 0x102;  // only the low byte counts
    EXPECT_EQ(relations(1, u"relation(3,2)"), S_OK);
    EXPECT_EQ(flags_of(2) & PF_EDITABLE, PF_EDITABLE);
    EXPECT_EQ(flag_events(), (std::vector<ULONG>{2, 2}));
    bits = 0x100;
    EXPECT_EQ(relations(1, u"relation(3,2)"), S_OK);
    EXPECT_EQ(flags_of(2) & PF_EDITABLE, 0u);
    EXPECT_EQ(relations(1, u"relation(3,99)"), E_INVALIDARG);  // flags that cannot be read
}

TEST_F(RelationSetTest, AValueRelationSetsThroughTheWholeSetPathIncludingTheRelatedParametersOwnList)
{
    number(1, 3);
    number(2, 0, "relation(6,3)");
    number(3, 0);
    commit();
    EXPECT_EQ(relations(1, u"relation(5,2)"), S_OK);
    EXPECT_EQ(value_of(2), 3);
    ParInfo third;
    ASSERT_EQ(owner->GetParInfoFields(3, PIF_DEFAULT, &third), S_OK);
    platform::unique_variant def;
    ASSERT_EQ(VariantChangeType(def.get(), &third.defaultValue, 0, VT_I4), S_OK);
    EXPECT_EQ(def.get()->lVal, 3);
    EXPECT_EQ(log_with("hook"), (std::vector<std::string>{"hook value 1 2 1", "hook default 2 3 1"}));
    // A value that does not convert to the related parameter's type fails the relation.
    owner->valueHook = [](IkoFdtParameterHandler4*, DWORD, DWORD, DWORD, VARIANT* out) {
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(u"not a number");
        return S_OK;
    };
    EXPECT_TRUE(FAILED(relations(1, u"relation(5,2)")));
    EXPECT_EQ(value_of(2), 3);
}

// On the ordinary set path the relations are collected in the set's batch and replayed at its
// end; the replay must act with the parameter that was set as owner.
TEST_F(RelationSetTest, RelationsOfASetValueActAfterTheSetWithItsParameterAsOwner)
{
    number(1, 0, "relation(5,2,7,3)");
    number(2, 0);
    number(3, 0);
    commit();
    EXPECT_EQ(set(1, 42), S_OK);
    EXPECT_EQ(value_of(2), 42);
    ParInfo third;
    ASSERT_EQ(owner->GetParInfoFields(3, PIF_MAX, &third), S_OK);
    platform::unique_variant max;
    ASSERT_EQ(VariantChangeType(max.get(), &third.maxValue, 0, VT_I4), S_OK);
    EXPECT_EQ(max.get()->lVal, 42);
    EXPECT_EQ(log_with("hook"), (std::vector<std::string>{"hook value 1 2 1", "hook maximum 1 3 1"}));
}

// Two value relations that never agree (each hook adds one) would set each other without end.
TEST_F(RelationSetTest, ValueRelationsInACycleStopAtTheNestingLimit)
{
    number(1, 0, "relation(5,2)");
    number(2, 0, "relation(5,1)");
    commit();
    int sets = 0;
    owner->valueHook = [&](IkoFdtParameterHandler4* handler, DWORD o, DWORD, DWORD, VARIANT* out) {
        if (++sets > 1000)
            return E_UNEXPECTED;  // without the limit the test ends here instead of overflowing the stack
        platform::unique_variant current;
        const HRESULT hr = handler->GetParameterValue(CFdtVariant(o), current.get());
        out->vt = VT_I4;
        out->lVal = current.get()->lVal + 1;
        return hr;
    };
    // The replay's set of 2 runs its relations 1 deep, the set of 1 inside that 2 deep, ...; the
    // relations of the 17th set would be 17 deep and are not evaluated.
    EXPECT_EQ(set(1, 100), S_OK);
    EXPECT_EQ(sets, static_cast<int>(kMaxNestingDepth) + 1);
    EXPECT_EQ(value_of(1), 116);
    EXPECT_EQ(value_of(2), 117);
    ASSERT_EQ(owner->traces().size(), 1u);
    // Later sets start from the top again.
    sets = 0;
    EXPECT_EQ(set(2, 0), S_OK);
    EXPECT_EQ(sets, static_cast<int>(kMaxNestingDepth) + 1);
}

}  // namespace
