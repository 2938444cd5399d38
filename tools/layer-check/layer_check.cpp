// Links one layer whole; see CMakeLists.txt.
int main() {
  return 0;
}
