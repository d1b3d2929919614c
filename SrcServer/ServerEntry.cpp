#include "Main.h"

int main()
{
    return serverMain();
}
