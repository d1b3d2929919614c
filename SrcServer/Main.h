#ifndef MAIN_H
#define MAIN_H

int serverMain();

#endif
