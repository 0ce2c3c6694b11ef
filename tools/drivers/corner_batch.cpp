// Runs the plate corner finder over the capture folders listed in
// "./path.txt" of the current folder.

#include "algorithm/ConnerBatch.h"

int main()
{
    return RunCornerBatch() == 0 ? 0 : 1;
}
