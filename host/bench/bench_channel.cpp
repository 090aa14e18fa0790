// Does nothing: the program exits at once with status 0.
int main(){}
