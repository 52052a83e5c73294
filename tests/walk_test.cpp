// The walks over a module graph that both drivers run: on a deep chain, restarts run as a
// loop, so a chain neither exhausts the stack nor costs more than linear work.
#include <gtest/gtest.h>

#include <functional>

#include "engine/itopo.h"
#include "test_support.h"
#include "variants/alder.h"

using namespace testing_support;

namespace {
using Ids = std::vector<std::string>;

// m0 (a source) feeds m1, m1 feeds m2 and so on; with a loop, the last module feeds m1.
ModuleVec deepChain(int depth, bool loop) {
    ModuleVec chain;
    for (int i = 0; i < depth; ++i) {
        chain.push_back(makeModule("m" + std::to_string(i), i == 0 ? 1 : 50, 1, 1));
        if (i > 0) connect(chain[static_cast<size_t>(i - 1)], 0, chain.back()->id, 0);
    }
    if (loop) connect(chain.back(), 0, "m1", 0);
    return chain;
}

// "id#position" of every marked input, in module order.
Ids marks(const ModuleVec& modules) {
    Ids out;
    for (const auto& m : modules) {
        for (size_t i = 0; i < m->list_port_rx.vec.size(); ++i) {
            if (m->list_port_rx.vec[i]->loop_checked)
                out.push_back(m->id + "#" + std::to_string(i));
        }
    }
    return out;
}

// The ordering walk of either driver from m0 gives the chain in order, silently.
template <class Engine> void ordersTheChain(const ModuleVec& chain, ModuleMap& modules) {
    LogCapture capture;
    auto engine = makeEngine<Engine>(2);
    IdList work{"m0"}, mlist;
    engine->resortModules(modules, work, mlist);
    ASSERT_EQ(mlist.size(), chain.size());
    size_t i = 0;
    for (const auto& id : mlist)
        ASSERT_EQ(id, "m" + std::to_string(i++));
    EXPECT_TRUE(work.empty());
    EXPECT_TRUE(capture.lines().empty());
}
} // namespace

TEST(Walks, DeepChainsFinish) {
    struct Case {
        const char* name;
        int depth;
        bool loop;
        std::function<void(const ModuleVec&, ModuleMap&)> walk;
    };
    const Case cases[] = {
        {"loop detection marks only the input closing the loop", 3000, true,
         [](const ModuleVec& chain, ModuleMap& modules) {
             LogCapture capture;
             auto engine = makeEngine<ITopo>(2);
             engine->detectLoops(modules, IdList{"m0"});
             EXPECT_EQ(marks(chain), Ids{"m1#0"});
             // m0 is upstream of the loop, not in it.
             EXPECT_EQ(engine->upstreamTable().members("m2999").size(), 2998u);
         }},
        {"base ordering", 100000, false, ordersTheChain<ITopo>},
        // As many restarts as modules: the cycle check must neither cut the walk short nor
        // cost a pass over the order at every restart.
        {"bridge-variant ordering", 100000, false, ordersTheChain<ITopo_Alder>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const ModuleVec chain = deepChain(c.depth, c.loop);
        ModuleMap modules = mapOf(chain);
        c.walk(chain, modules);
    }
}
