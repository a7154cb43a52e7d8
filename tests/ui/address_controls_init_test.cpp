// The Init that both address controls share: the toolkit's Init, the channel collection, the
// channel that PARAM_SELECTED_CHANNEL names; and for the slave address control the read of the
// device's address. Every refusal leaves the DTM without an open control.
#include "address_control_support.h"

#include <type_traits>

namespace {

using vkq::test::address_rig;
using vkq::test::fake_hart_channel;

template <class TControl>
struct init_case {
    const char* name;
    std::function<void(address_rig<TControl>&)> arrange;
    HRESULT expected;
    bool nullResult = false;
};

template <class TControl>
std::vector<init_case<TControl>> init_cases()
{
    using rig = address_rig<TControl>;
    std::vector<init_case<TControl>> cases = {
        {"null out-pointer", [](rig&) {}, E_INVALIDARG, true},
        {"common Init FALSE", [](rig& r) { r.dtm.register_result = E_FAIL; }, S_FALSE},
        {"no IDtmChannel", [](rig& r) { r.dtm.refuse(IID_IDtmChannel); }, E_POINTER},
        {"no channel collection", [](rig& r) { r.dtm.channels = nullptr; }, E_POINTER},
        {"no parameter handler",
         [](rig& r) { r.dtm.on_get_channels = [&r] { r.dtm.refuse(IID_IkoFdtParameterHandler4); }; }, E_NOINTERFACE},
        {"failing read of 1011", [](rig& r) { r.dtm.read_results[PARAM_SELECTED_CHANNEL] = E_ACCESSDENIED; },
         E_ACCESSDENIED},
        {"1011 not a BSTR", [](rig& r) { r.dtm.values[PARAM_SELECTED_CHANNEL] = CComVariant(static_cast<LONG>(5)); },
         E_UNEXPECTED},
        {"failing item read", [](rig& r) { r.collection.failing_index = 1; }, E_FAIL},
        {"no channel of that name", [](rig& r) { r.channel.name = u"Channel 2"; }, E_NOINTERFACE},
        {"a name that differs only in case", [](rig& r) { r.channel.name = u"channel 1"; }, E_NOINTERFACE},
    };
    if constexpr (std::is_same_v<TControl, CSlaveConfigCtrl>)
        cases.push_back({"failing read of 1012",
                         [](rig& r) { r.dtm.read_results[PARAM_SELECTED_DEVICE_ADDRESS] = E_ACCESSDENIED; },
                         E_ACCESSDENIED});
    return cases;
}

template <class TControl>
class address_init : public ::testing::Test {};
using address_controls = ::testing::Types<CSetAddressCtrl, CSlaveConfigCtrl>;
TYPED_TEST_SUITE(address_init, address_controls);

// Fails if a refusal answers anything else than its code, reports TRUE, or leaves the control
// registered (the DTM would keep a control that the frame drops).
TYPED_TEST(address_init, EveryRefusalAnswersItsCodeAndLeavesNoOpenControl)
{
    for (const init_case<TypeParam>& c : init_cases<TypeParam>()) {
        SCOPED_TRACE(c.name);
        address_rig<TypeParam> rig;
        ASSERT_NE(rig.create(), nullptr);
        c.arrange(rig);
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(rig.init(6, &ok, c.nullResult), c.expected);
        if (!c.nullResult) {
            EXPECT_EQ(ok, VARIANT_FALSE);
        }
        EXPECT_TRUE(rig.dtm.registered.empty());
        EXPECT_EQ(rig.control->GetChannel(), nullptr);
    }
}

// Fails if a refused Init keeps what it read, so that a second Init is turned away or the
// control stays attached to the DTM.
TYPED_TEST(address_init, ARefusedInitCanRunAgain)
{
    address_rig<TypeParam> rig;
    ASSERT_NE(rig.create(), nullptr);
    rig.channel.name = u"Channel 2";
    EXPECT_EQ(rig.init(6), E_NOINTERFACE);
    EXPECT_EQ(rig.control->GetParameterHandler(), nullptr);
    EXPECT_EQ(rig.dtm_calls("UnregisterActiveX").size(), 1u);

    rig.channel.name = u"Channel 1";
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(rig.init(6, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(rig.dtm.registered.size(), 1u);
    EXPECT_EQ(rig.control->GetChannel(), static_cast<IHARTCommChannel*>(&rig.channel));
}

// Fails if the look-up takes a channel whose name only differs in case, or goes on after the
// exactly equal one.
TYPED_TEST(address_init, OnlyTheExactlyNamedChannelIsTaken)
{
    // Before the rig: its collection lets them go first.
    fake_hart_channel lower(u"channel 1");
    fake_hart_channel later(u"Channel 1");
    address_rig<TypeParam> rig;
    rig.collection.items.insert(rig.collection.items.begin(), static_cast<IDispatch*>(&lower));
    rig.collection.items.emplace_back(static_cast<IDispatch*>(&later));
    ASSERT_TRUE(rig.open(6));
    EXPECT_EQ(rig.control->GetChannel(), static_cast<IHARTCommChannel*>(&rig.channel));
}

}  // namespace
