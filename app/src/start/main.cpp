#include "start/run_app.hpp"

int main(int argc, char** argv) { return kov::run_app(argc, argv); }
