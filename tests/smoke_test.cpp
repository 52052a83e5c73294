#include <gtest/gtest.h>

#include "documents/topology.h"

TEST(Smoke, RoutesSerialise) {
    jRoutes r;
    r.source = 3;
    r.dest = 7;
    EXPECT_EQ(r.toString(), "{\"source\":3,\"dest\":7}");
}
