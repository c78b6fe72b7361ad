// vorn-dongle-demo: the Vorn dongle API demonstration window.
#include "app/demo_app.h"

int main(int argc, char** argv) { return vorn::app::Demo_Main(argc, argv); }
