// The Windows cable panel's "Get VB-Cable": it leads somewhere, and says where when it can't.
#include "cable_button.h"
#include "product_links.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Outside the test because the lambda below has to become a plain function pointer, and so can't
// capture anything.
std::string opened;

TEST(GetVbCable, OpensVbAudiosPageOrLeavesItsAddressToType)
{
    EXPECT_STREQ(kDownloadPage, "https://vb-audio.com/Cable/");
    // Kept so that the last line can put the real function back; openWebAddress is shared by the
    // whole program.
    bool (*const browser)(const char*) = openWebAddress;

    openWebAddress = [](const char* address) {
        opened = address;
        return true;
    };
    CableOffer offer = provideVirtualCable();
    EXPECT_EQ(opened, kDownloadPage);
    EXPECT_FALSE(offer.lookAgain) << "VB-Cable needs installing and a restart first";
    EXPECT_TRUE(offer.problem.empty()) << offer.problem;

    // With the browser failing, the offer's problem text must carry the address itself.
    openWebAddress = [](const char*) { return false; };
    offer = provideVirtualCable();
    EXPECT_FALSE(offer.lookAgain);
    EXPECT_NE(offer.problem.find("https://vb-audio.com/Cable/"), std::string::npos) << offer.problem;

    openWebAddress = browser;
}

}  // namespace
