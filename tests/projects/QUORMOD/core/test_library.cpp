#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "projects/QUORMOD/core/library.h"
#include "projects/QUORMOD/core/operationcontext.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace {

namespace Q = Interface::QUORMod;

TEST(OperationContext, ModeAndOptions) {
    Core::OperationContext context(1);
    EXPECT_FALSE(context.IsMode2());
    EXPECT_TRUE(Core::OperationContext(2).IsMode2());

    const std::string source = Q::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID;
    EXPECT_FALSE(context.HasOption(source));
    EXPECT_EQ(context.GetOption(source), "");
    context.SetOption(source, "MR:0");
    context.SetOption(source, "PD:1");
    EXPECT_TRUE(context.HasOption(source));
    EXPECT_EQ(context.GetOption(source), "PD:1");
    EXPECT_FALSE(context.HasOption("ATTR_NAME_reenumerate_source_device_id"));
}

// Eight threads race to start the library; exits 0 when exactly one won and
// the options are the winner's, and later calls changed nothing.
void LibraryStartRaceThenExit() {
    constexpr int kThreads = 8;
    std::atomic<int> winners{0};
    std::atomic<int> winner{-1};
    std::vector<std::thread> callers;
    const bool on = true, off = false;
    for (int i = 0; i < kThreads; ++i) {
        callers.emplace_back([&, i] {
            const bool* dump = (i % 2 == 0) ? &on : &off;
            const bool* timing = (i % 2 == 0) ? &off : &on;
            if (Core::StartLibrary(dump, timing)) {
                ++winners;
                winner = i;
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    bool ok = winners.load() == 1 && Core::IsLibraryStarted() &&
              Core::GetReenumerateDumpOption() == (winner % 2 == 0) &&
              Core::GetOperationTimingOption() == (winner % 2 != 0);
    // Later calls, also with null options, change nothing.
    const bool dumpBefore = Core::GetReenumerateDumpOption();
    ok = ok && !Core::StartLibrary(nullptr, nullptr) &&
         Core::GetReenumerateDumpOption() == dumpBefore;
    std::exit(ok ? 0 : 1);
}

// In a child process: the start call is once per process, and either option
// it leaves on (a tree dump after every re-enumeration, perform times in
// every result) would change what the later tests of this program see.
TEST(Library, StartsOnceWithTheFirstCallersOptions) {
    EXPECT_EXIT(LibraryStartRaceThenExit(), ::testing::ExitedWithCode(0), "");
}

TEST(Library, ProcessWideObjectsAreMadeOnce) {
    std::vector<platform::RequestMutex*> mutexes(6, nullptr);
    std::vector<Core::OperationContext*> contexts(6, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < mutexes.size(); ++i) {
        threads.emplace_back([&, i] {
            mutexes[i] = Core::GetReenumerateMutex().get();
            contexts[i] = Core::GetDefaultOperationContext().get();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < mutexes.size(); ++i) {
        EXPECT_NE(mutexes[i], nullptr);
        EXPECT_EQ(mutexes[i], mutexes[0]);
        EXPECT_EQ(contexts[i], contexts[0]);
    }
    Common::shared_ptr<Core::OperationContext> context = Core::GetDefaultOperationContext();
    EXPECT_FALSE(context->IsMode2());
    EXPECT_EQ(context->GetMode(), 1);
    EXPECT_FALSE(context->HasOption(Q::ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID));
}

class TestSource : public Core::EventSource {};

class TestCreator : public EventSourceCreatorBase {
public:
    Core::EventSource* Create() override { return new TestSource(); }
};

TEST(Library, CreatorRegistryKeepsTheFirstOfEachName) {
    // Names of the test's own, new at each run: the registry is process-wide.
    static int run = 0;
    const std::string name = "TEST_EVENT_SOURCE_REGISTRY_" + std::to_string(++run);
    Common::shared_ptr<EventSourceCreatorBase> first(new TestCreator());
    Common::shared_ptr<EventSourceCreatorBase> second(new TestCreator());
    EXPECT_TRUE(Core::RegisterEventSourceCreator(name, first));
    EXPECT_FALSE(Core::RegisterEventSourceCreator(name, second));
    EXPECT_EQ(Core::FindEventSourceCreator(name).get(), first.get());
    EXPECT_EQ(second.use_count(), 1) << "the refused creator is not kept";
    EXPECT_FALSE(Core::FindEventSourceCreator(name + "_OTHER"));
    EXPECT_FALSE(Core::FindEventSourceCreator("test_event_source_registry_" + std::to_string(run)));
}

} // namespace
