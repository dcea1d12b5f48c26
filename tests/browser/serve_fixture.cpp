// Serves the paths given on the command line with the index page on, on a
// port the system picks, until standard input closes. Prints the port first.
// With "--secret TOKEN" first, everything lives under "/TOKEN/".
#include <cstdio>
#include <iostream>
#include <string>

#include "common/access_log.h"
#include "http/file_server.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "publication/publication.h"
#include "settings/server_settings.h"

int main(int argc, char** argv) {
  nubrik::platform::UseUserLocale();
  nubrik::platform::StartSockets();
  nubrik::ServerSettings.SubFolder = true;
  nubrik::ServerSettings.MakeIndex = true;
  std::string token;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--secret") {
    token = argv[2];
    first = 3;
  }
  nubrik::Publication publication;
  if (!token.empty()) publication.SetIndexLinkBase("/" + token + "/");
  for (int i = first; i < argc; ++i) publication.AddPath(argv[i]);
  publication.RebuildIndex();
  nubrik::AccessLog log;
  nubrik::FileServer server(publication, log);
  server.SetSecret(token);
  server.Start(0);
  std::printf("%u\n", static_cast<unsigned>(server.Server().BoundPort()));
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.Stop();
  for (const auto& line : log.Drain()) std::fprintf(stderr, "%s\n", line.c_str());
  return 0;
}
