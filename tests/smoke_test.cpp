/*
 * Checks that a route serialises to compact JSON with source before dest, and that a link made
 * with the test builders resolves through the module map to its peer.
 */
#include <gtest/gtest.h>

#include "documents/topology.h"

TEST(Smoke, RoutesSerialise) {
    jRoutes r;
    r.source = 3;
    r.dest = 7;
    EXPECT_EQ(r.toString(), "{\"source\":3,\"dest\":7}");
}

#include "test_support.h"

TEST(Smoke, SupportBuildsAGraph) {
    testing_support::TempDir dir;
    auto a = testing_support::makeModule("a", 1, 0, 1);
    auto b = testing_support::makeModule("b", 16, 1, 0);
    testing_support::connect(a, 0, "b", 0);
    ModuleMap map = testing_support::mapOf({a, b});
    EXPECT_EQ(follow(map, *a->list_port_tx.vec[0]->list_next_port.vec[0]).module, b.get());
}
