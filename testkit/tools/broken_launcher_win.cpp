// Development tool: a launcher build that fails at start, before it opens anything (exit code
// 1). The Windows demo offers it as a newer launcher, which the self-update must roll back.
int main() { return 1; }
