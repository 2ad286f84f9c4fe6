// The fake console service as a program, for the end-to-end tests: serves on 127.0.0.1 until it
// gets SIGTERM or SIGINT, and writes its base address to a file once it listens.
// Usage: kov_fake_console --url-file FILE [--token T --user U] [--sign-in-user U (who a browser sign-in
//        makes; default the --user)] [--audio MP3] [--transcript TEXT]
//        [--polls N] [--log FILE (one line per request: method and target)]
//        [--silent PATH_PREFIX (every request under it is taken and never answered)]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fake_console.hpp"

int main(int argc, char** argv) {
  std::string url_file, token = "kovk_ana_s3cret", user = "ana", sign_in_user, audio_file, transcript, log_file, silent;
  int polls = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--url-file")
      url_file = value;
    else if (key == "--token")
      token = value;
    else if (key == "--user")
      user = value;
    else if (key == "--sign-in-user")
      sign_in_user = value;
    else if (key == "--audio")
      audio_file = value;
    else if (key == "--transcript")
      transcript = value;
    else if (key == "--polls")
      polls = std::atoi(value.c_str());
    else if (key == "--log")
      log_file = value;
    else if (key == "--silent")
      silent = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (url_file.empty()) {
    std::fprintf(stderr, "--url-file is required\n");
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  kov::test::FakeConsole console;
  console.set_account(token, user);
  console.set_sign_in_user(sign_in_user.empty() ? user : sign_in_user);
  console.set_polls_before_done(polls);
  if (!transcript.empty()) console.set_transcript(transcript);
  if (!silent.empty()) console.misbehave(silent, kov::test::Misbehaviour::Silence, 1 << 30);
  if (!audio_file.empty()) {
    std::ifstream in(audio_file, std::ios::binary);
    console.set_audio({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  {
    const std::string partial = url_file + ".part";
    std::ofstream(partial) << console.base_url() << "\n";
    std::rename(partial.c_str(), url_file.c_str());
  }

  int signal = 0;
  sigwait(&stop_signals, &signal);
  if (!log_file.empty()) {
    std::ofstream log(log_file);
    for (const auto& r : console.requests()) log << r.method << " " << r.target << "\n";
  }
  return 0;
}
