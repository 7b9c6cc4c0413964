# Shared by ./run and ./test: installs the Debian packages that are missing, then configures
# and builds in Release under build/. Sourced, with the project root as the current folder.

packages="cmake ninja-build g++ qt6-base-dev qt6-serialport-dev fonts-liberation2 $extra_packages"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $missing
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
