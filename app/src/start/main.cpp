#include "start/run_app.hpp"

int main(int argc, char** argv) { return kov::app::run_app(argc, argv); }
