// The browse pages' shuffle switch: while it is on, every playlist link of
// the page asks for its songs in random order.
(function () {
    function applyShuffle(on) {
        var links = document.getElementsByTagName("a");
        for (var i = 0; i < links.length; ++i) {
            if (links[i].className !== "playlist")
                continue;
            var href = links[i].getAttribute("href").replace(/&shuffle=1$/, "");
            links[i].setAttribute("href", on ? href + "&shuffle=1" : href);
        }
    }
    window.addEventListener("DOMContentLoaded", function () {
        var box = document.getElementById("shuffle");
        if (!box)
            return;
        box.addEventListener("change", function () { applyShuffle(box.checked); });
        applyShuffle(box.checked);
    });
})();
