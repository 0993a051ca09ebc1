// jsb.FileUtils: every function against a scratch folder under the writable
// path, then the failure reports of wrong counts, wrong types and a missing
// native object (their exact lines are in expect.txt).
var fu = jsb.FileUtils.getInstance();
var root = fu.getWritablePath() + 'fu-scratch/';

checkEqual(jsb.FileUtils.getInstance(), fu, 'getInstance answers the same object');
check(typeof fu.loadFilenameLookup === 'function', 'loadFilenameLookup exists');
check(fu.loadFilenameLookupDictionaryFromFile === undefined, 'no loadFilenameLookupDictionaryFromFile');

// directories
checkEqual(fu.isDirectoryExist(root), false, 'scratch absent at first');
checkEqual(fu.createDirectory(root + 'sub/deeper'), true, 'createDirectory');
checkEqual(fu.isDirectoryExist(root + 'sub/deeper'), true, 'isDirectoryExist');

// strings and bytes
checkEqual(fu.writeStringToFile('hello', root + 'a.txt'), true, 'writeStringToFile');
checkEqual(fu.getStringFromFile(root + 'a.txt'), 'hello', 'getStringFromFile');
checkEqual(fu.writeStringToFile(123, root + 'n.txt'), true, 'writeStringToFile with a number');
checkEqual(fu.getStringFromFile(root + 'n.txt'), '123', 'a number is written as its text');
checkEqual(fu.writeDataToFile(new Uint8Array([0, 1, 2, 255]), root + 'b.bin'), true, 'writeDataToFile');
var bytes = fu.getDataFromFile(root + 'b.bin');
check(bytes instanceof Uint8Array, 'getDataFromFile gives a Uint8Array');
checkEqual(Array.prototype.slice.call(bytes), [0, 1, 2, 255], 'getDataFromFile bytes');
checkEqual(fu.writeDataToFile(new Uint8Array([7, 8]).buffer, root + 'c.bin'), true, 'writeDataToFile ArrayBuffer');
checkEqual(fu.getFileSize(root + 'c.bin'), 2, 'getFileSize');
checkEqual(fu.getDataFromFile(root + 'missing.bin'), null, 'getDataFromFile of a missing file is null');
checkEqual(fu.isFileExist(root + 'a.txt'), true, 'isFileExist');
checkEqual(fu.isFileExist(root + 'nope.txt'), false, 'isFileExist missing');
// Names longer than any path: false, whether the name crosses or not.
checkEqual(fu.isFileExist('a'.repeat(4096)), false, 'isFileExist of a name at the path limit');
checkEqual(fu.isFileExist('a'.repeat(1 << 24)), false, 'isFileExist of a name far over it');

// Long texts and large arrays go in and out without native copies of
// their whole: what lands in the file, and what comes back, is the same.
function utf8(text) {
    var out = [];
    for (var i = 0; i < text.length; i++) {
        var c = text.charCodeAt(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length &&
            text.charCodeAt(i + 1) >= 0xDC00 && text.charCodeAt(i + 1) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text.charCodeAt(++i) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) out.push(c);
        else if (c < 0x800) out.push(0xC0 | c >> 6, 0x80 | c & 63);
        else if (c < 0x10000) out.push(0xE0 | c >> 12, 0x80 | c >> 6 & 63, 0x80 | c & 63);
        else out.push(0xF0 | c >> 18, 0x80 | c >> 12 & 63, 0x80 | c >> 6 & 63, 0x80 | c & 63);
    }
    return out;
}
function sameBytes(array, expected) {
    if (!array || array.length !== expected.length) return false;
    for (var i = 0; i < expected.length; i++)
        if (array[i] !== expected[i]) return false;
    return true;
}
var longTexts = {
    'ASCII': 'abcdefghij'.repeat(70000),
    'ASCII, then other characters': 'x'.repeat(262079) + '\ud83d\ude00' + '\u65e5\u00e9'.repeat(50000),
    'other characters from the start': '\u00e9' + 'y'.repeat(262078) + '\ud83d\ude00' + 'z'.repeat(9000),
    'joined and unflattened': 'p'.repeat(200000) + 'q'.repeat(200000),
};
for (var kind in longTexts) {
    var text = longTexts[kind];
    checkEqual(fu.writeStringToFile(text, root + 'long.txt'), true, 'writeStringToFile of a long text: ' + kind);
    check(sameBytes(fu.getDataFromFile(root + 'long.txt'), utf8(text)), 'its UTF-8 in the file: ' + kind);
    check(fu.getStringFromFile(root + 'long.txt') === text, 'getStringFromFile gives it back: ' + kind);
}
var lone = 'a'.repeat(100000) + '\udc00' + 'b'.repeat(100000) + '\ud800';
checkEqual(fu.writeStringToFile(lone, root + 'lone.txt'), true, 'a long text with lone surrogates');
check(fu.getStringFromFile(root + 'lone.txt') === lone.replace(/[\ud800\udc00]/g, '\ufffd'),
      'lone surrogates are written as U+FFFD');
checkEqual(fu.writeStringToFile('w'.repeat(100000), root + 'no/such/dir/long.txt'), false,
           'a long text into a folder that does not exist');

var big = new Uint8Array(3 * 1024 * 1024 + 5);
for (var b = 0; b < big.length; b++) big[b] = (b * 13 + (b >> 12)) & 255;
checkEqual(fu.writeDataToFile(big, root + 'big.bin'), true, 'writeDataToFile of 3 MiB');
var back = fu.getDataFromFile(root + 'big.bin');
check(sameBytes(back, big), 'getDataFromFile gives the 3 MiB back');
var again = fu.getDataFromFile(root + 'big.bin');
back[0] ^= 255;
checkEqual(again[0], big[0], 'each read is an array of its own');
checkEqual(fu.writeDataToFile(big.subarray(1000, 1010), root + 'view.bin'), true, 'writeDataToFile of a view');
check(sameBytes(fu.getDataFromFile(root + 'view.bin'), Array.prototype.slice.call(big, 1000, 1010)),
      'a view writes the bytes it views');
checkEqual(fu.writeDataToFile(new Uint8Array(0), root + 'empty.bin'), true, 'writeDataToFile of no bytes');
checkEqual(fu.getFileSize(root + 'empty.bin'), 0, 'an empty file');
checkEqual(fu.getStringFromFile(root + 'empty.bin'), '', 'getStringFromFile of an empty file');
checkEqual(fu.getDataFromFile(root + 'empty.bin'), null, 'getDataFromFile of an empty file is null');
checkEqual(fu.getStringFromFile(root + 'missing.txt'), '', 'getStringFromFile of a missing file');

// paths
checkEqual(fu.isAbsolutePath(root), true, 'isAbsolutePath');
checkEqual(fu.isAbsolutePath('rel/x'), false, 'isAbsolutePath relative');
checkEqual(fu.normalizePath('/a/./b/../c'), '/a/c', 'normalizePath');
checkEqual(fu.getFileDir('/a/b/c.txt'), '/a/b', 'getFileDir');
checkEqual(fu.getFileExtension('/a/b/c.TXT'), '.txt', 'getFileExtension');
checkEqual(fu.getSuitableFOpen(root + 'a.txt'), root + 'a.txt', 'getSuitableFOpen');
checkEqual(fu.fullPathForFilename(root + 'a.txt'), root + 'a.txt', 'fullPathForFilename absolute');
check(/main\.js$/.test(fu.fullPathForFilename('main.js')), 'fullPathForFilename finds main.js in the bundle');
checkEqual(fu.fullPathFromRelativeFile('x.png', '/dir/sub/y.json'), '/dir/sub/x.png', 'fullPathFromRelativeFile');

// renames: two-path and directory forms
checkEqual(fu.renameFile(root + 'a.txt', root + 'a2.txt'), true, 'renameFile two paths');
checkEqual(fu.renameFile(root, 'a2.txt', 'a3.txt'), true, 'renameFile directory form');
checkEqual(fu.getStringFromFile(root + 'a3.txt'), 'hello', 'renamed file keeps its text');

// listing
var listed = fu.listFiles(root + 'sub');
check(listed.some(function (p) { return /deeper\/?$/.test(p); }), 'listFiles: ' + JSON.stringify(listed));
checkEqual(fu.listFilesRecursively(root, undefined), undefined, 'listFilesRecursively without a list');

// property lists
checkEqual(fu.writeToFile({ k: 'v', n: 2 }, root + 'd.plist'), true, 'writeToFile');
checkEqual(fu.getValueMapFromFile(root + 'd.plist').k, 'v', 'getValueMapFromFile');
checkEqual(fu.writeValueMapToFile({ m: 'x' }, root + 'e.plist'), true, 'writeValueMapToFile');
checkEqual(fu.getValueMapFromFile(root + 'e.plist').m, 'x', 'writeValueMapToFile read back');
checkEqual(fu.writeValueVectorToFile(['p', 'q'], root + 'f.plist'), true, 'writeValueVectorToFile');
checkEqual(fu.getValueVectorFromFile(root + 'f.plist'), ['p', 'q'], 'getValueVectorFromFile');
var plist = fu.getStringFromFile(root + 'e.plist');
checkEqual(fu.getValueMapFromData(plist, plist.length).m, 'x', 'getValueMapFromData');
checkEqual(JSON.stringify(fu.getValueMapFromData(plist, -5)), '{}', 'getValueMapFromData negative size');
checkEqual(fu.getValueMapFromData(plist, 1e9).m, 'x', 'getValueMapFromData size past the text');

// search paths and resolution orders
var original = fu.getSearchPaths();
fu.addSearchPath(root + 'sub');
fu.addSearchPath(root, true);
var paths = fu.getSearchPaths();
checkEqual(paths[0], root, 'addSearchPath front');
checkEqual(paths[paths.length - 1], root + 'sub/', 'addSearchPath back');
checkEqual(fu.fullPathForFilename('a3.txt'), root + 'a3.txt', 'a search path resolves a name');
fu.setSearchPaths(original);
checkEqual(fu.getSearchPaths(), original, 'setSearchPaths');
check(Array.isArray(fu.getOriginalSearchPaths()), 'getOriginalSearchPaths');
fu.setSearchResolutionsOrder(['hd']);
fu.addSearchResolutionsOrder('sd');
fu.addSearchResolutionsOrder('xd', true);
checkEqual(fu.getSearchResolutionsOrder(), ['xd/', 'hd/', '', 'sd/'], 'resolution orders');
fu.setSearchResolutionsOrder([]);
fu.purgeCachedEntries();
var defaultRoot = fu.getDefaultResourceRootPath();
fu.setDefaultResourceRootPath(root);
checkEqual(fu.getDefaultResourceRootPath(), root, 'setDefaultResourceRootPath');
fu.setDefaultResourceRootPath(defaultRoot);
fu.loadFilenameLookup(root + 'missing-lookup.plist');

// flags and writable path
fu.setPopupNotify('');
checkEqual(fu.isPopupNotify(), false, 'setPopupNotify with the empty string');
fu.setPopupNotify({});
checkEqual(fu.isPopupNotify(), true, 'setPopupNotify with an object');
var writable = fu.getWritablePath();
fu.setWritablePath(root);
checkEqual(fu.getWritablePath(), root, 'setWritablePath');
fu.setWritablePath(writable);

// removal
checkEqual(fu.removeFile(root + 'a3.txt'), true, 'removeFile');
checkEqual(fu.removeDirectory(root), true, 'removeDirectory');
checkEqual(fu.isDirectoryExist(root), false, 'scratch removed');

// failures: each prints its report and answers undefined
console.log('-- failures --');
checkEqual(fu.getWritablePath(1), undefined, 'wrong count');
checkEqual(fu.renameFile('a', 'b', 'c', 'd'), undefined, 'renameFile with 4 arguments');
checkEqual(fu.addSearchPath(), undefined, 'addSearchPath without arguments');
checkEqual(fu.getWritablePath.call({}), undefined, 'plain this');
checkEqual(fu.writeDataToFile('text', writable + 'x.bin'), undefined, 'writeDataToFile with a string');
checkEqual(fu.setSearchPaths(5), undefined, 'setSearchPaths with a number');
checkEqual(fu.listFilesRecursively(writable, fu), undefined, 'listFilesRecursively into a non-list');
checkEqual(jsb.FileUtils.setDelegate(5), undefined, 'setDelegate with a number');
checkEqual(jsb.FileUtils.getInstance(), fu, 'the service is kept after a refused setDelegate');
jsb.FileUtils.setDelegate(fu);
checkEqual(fu.getWritablePath(), writable, 'setDelegate with the current service keeps it');
checkEqual(jsb.FileUtils.prototype.getWritablePath(), undefined, 'prototype this answers undefined');
checkEqual(fu.writeStringToFile('x'.repeat(100000)), undefined, 'writeStringToFile of a long text without a path');
console.log('-- end of failures --');

// setDelegate(null) destroys the service: the old script object is detached
// (its calls report a missing native object) and a new service takes over.
jsb.FileUtils.setDelegate(null);
checkEqual(fu.getWritablePath(), undefined, 'the old object no longer reaches the destroyed service');
var fresh = jsb.FileUtils.getInstance();
check(fresh !== fu, 'a new object for the new service');
checkEqual(typeof fresh.getWritablePath(), 'string', 'the new service works');
finishTests();
