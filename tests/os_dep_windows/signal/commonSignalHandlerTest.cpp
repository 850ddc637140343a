#include "os_dep_windows/signal/commonSignalHandler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

volatile std::sig_atomic_t interrupts = 0;

void onInterrupt(int) {
    interrupts = interrupts + 1;
}

void otherHandler(int) {}

TEST(CommonSignalHandler, InstallSetHandlerAndRestoreGiveTheHostsHandlerBack) {
    CommonSignalHandler::Handler hostHandler = std::signal(SIGINT, &otherHandler);
    {
        CommonSignalHandler handler;
        EXPECT_FALSE(handler.isInstalled());
        // With no handler chosen yet, install records what the host had.
        EXPECT_EQ(&otherHandler, handler.install());
        EXPECT_TRUE(handler.isInstalled());
        handler.setHandler(&onInterrupt);
        EXPECT_EQ(&onInterrupt, handler.restore());
        EXPECT_FALSE(handler.isInstalled());
        EXPECT_EQ(&otherHandler, std::signal(SIGINT, &otherHandler));
        EXPECT_THROW(handler.restore(), CommonSignalHandler::InvalidPreviousHandlerException);
    }
    // Destroying the holder leaves the default action in place.
    EXPECT_EQ(SIG_DFL, std::signal(SIGINT, hostHandler));
}

TEST(CommonSignalHandler, TheInstalledHandlerReceivesTheInterrupt) {
    CommonSignalHandler handler;
    handler.install();
    handler.setHandler(&onInterrupt);
    interrupts = 0;
    std::raise(SIGINT);
    EXPECT_EQ(1, interrupts);
    // (The Windows runtime library resets the handler to the default action
    // when it delivers the signal, so what restore replaces differs between
    // the builds; what it puts back does not.)
    handler.restore();
}

TEST(CommonSignalHandler, RestoreWithoutInstallThrows) {
    CommonSignalHandler handler;
    try {
        handler.restore();
        FAIL();
    } catch (const CommonSignalHandler::InvalidPreviousHandlerException& e) {
        EXPECT_STREQ("The old signal handler has not been initialized", e.what());
    }
}

TEST(CommonSignalHandler, ARefusedSignalNamesTheSignalAndTheError) {
    CommonSignalHandler handler;
    try {
        handler.setSignal(-5, &onInterrupt);
        FAIL();
    } catch (const CommonSignalHandler::FailedSetSignalHandlerException& e) {
        const std::string what = e.what();
        EXPECT_EQ(0u,
                  what.find("Failed to modify the signal handler\n\tSignal: -5 (unknown signal)\n"))
            << what;
        EXPECT_EQ('\n', what.back());
    }
}

TEST(CommonSignalHandler, TheProcessWideInstanceIsOne) {
    EXPECT_EQ(&CommonSignalHandler::instance(), &CommonSignalHandler::instance());
    EXPECT_FALSE(CommonSignalHandler::instance().isInstalled());
}

} // namespace
