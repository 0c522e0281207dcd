// tallybarn_pg_cluster start|stop DIR: the test server that a whole ctest run shares (a ctest
// fixture), so each test process need not make a cluster of its own. DIR keeps where it is.
#include <cstdio>
#include <exception>
#include <string>

#include "pg_cluster.h"

int main(int argc, char** argv) {
  using tallybarn::testing::PgCluster;
  if (argc != 3) {
    std::fprintf(stderr, "usage: tallybarn_pg_cluster start|stop DIR\n");
    return 2;
  }
  const std::string command = argv[1];
  try {
    // A cluster left by a run that was cut short goes first.
    PgCluster::destroy(argv[2]);
    if (command == "start") {
      auto cluster = PgCluster::create();
      cluster->save(argv[2]);
      std::printf("test server on port %d\n", cluster->port());
    } else if (command != "stop") {
      std::fprintf(stderr, "unknown command %s\n", argv[1]);
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
