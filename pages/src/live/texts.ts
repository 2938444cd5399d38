// What the live window says to the user.
export const texts = {
  eyebrow: '默认静音播放',
  title: '看看宠物',
} as const;
